// Any bytes as a status reply: the reader never reads outside them, and what
// it accepts writes back to exactly the same bytes.
#include <cstdlib>

#include "common/status_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineStatus status;
    if (DecodeStatus(data, size, status) != StatusDecode::Ok)
        return 0;
    const std::vector<std::uint8_t> again = EncodeStatus(status);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data))
        std::abort();
    return 0;
}
