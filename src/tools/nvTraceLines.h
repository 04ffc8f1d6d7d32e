#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "norvane/transfer/nvTransferTrace.h"

namespace nv {

// The transfers' request and answer lines for -v, gathered from their threads for the thread that
// shows them, so that none is written into the middle of a progress line: "> " before a line
// sent, "< " before one received, each as Printable makes it.
class TTraceLines {
public:
    // A trace that adds each line here; this object must outlive every transfer that uses it.
    TTransferTrace Collector();
    void Add(TTraceDirection direction, const std::string& line);
    // The lines added since the last call, oldest first.
    std::vector<std::string> Take();

    // The line as it is shown.
    static std::string Shown(TTraceDirection direction, const std::string& line);

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace nv
