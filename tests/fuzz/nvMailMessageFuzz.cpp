// The mail model: any message text is parsed without a crash and built again, and any header
// value is split into addresses and written back.
#include "norvane/content/nvEmailAddress.h"
#include "norvane/content/nvMailMessage.h"

#include "FuzzInput.h"
#include "norvane/platform/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::FuzzInput input(data, size);
    const std::string addresses = input.TakeText();
    const std::string message = input.Rest();

    nv::TnvEmailAddressList list;
    list.SetText(addresses);
    nv::TnvEmailAddressList again;
    again.SetText(list.Text());

    nv::TnvMailMessage mail;
    try {
        mail.SetMessageText(message);
        (void)mail.MessageText();
    } catch (const nv::Exception&) {
        // A clear error for a message that cannot be read is an answer too.
    }
    return 0;
}
