#include "norvane/platform/Persistent.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

std::string DemangledName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string text = status == 0 && name ? name.get() : type.name();
    const auto separator = text.rfind("::");
    return separator == std::string::npos ? text : text.substr(separator + 2);
}

}  // namespace

std::string TPersistent::ClassName() const { return DemangledName(typeid(*this)); }

void TPersistent::Assign(const TPersistent* source) {
    if (source == nullptr) RefuseAssign(nullptr);
    source->AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& destination) const { destination.RefuseAssign(this); }

void TPersistent::RefuseAssign(const TPersistent* source) const {
    const std::string from = source ? source->ClassName() : "nil";
    throw EConvertError(Format("Cannot assign a %s to a %s", from.c_str(), ClassName().c_str()));
}

}  // namespace nv
