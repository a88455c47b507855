// Any bytes as a status reply: the reader never reads outside them; what it
// accepts in this release's version writes back to exactly the same bytes,
// and what it accepts in an earlier one to a reply that reads the same.
#include <cstdlib>

#include "common/status_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineStatus status;
    if (DecodeStatus(data, size, status) != StatusDecode::Ok)
        return 0;
    const std::vector<std::uint8_t> again = EncodeStatus(status);
    if (StatusReplyVersion(data, size) == kStatusWireVersion) {
        if (again.size() != size || !std::equal(again.begin(), again.end(), data))
            std::abort();
        return 0;
    }
    EngineStatus reread;
    if (DecodeStatus(again.data(), again.size(), reread) != StatusDecode::Ok || !(reread == status))
        std::abort();
    return 0;
}
