// Any bytes as a stored journal of pinned threads, in either form: every whole record is
// read, what is left over is counted, each field is the little-endian value
// of its bytes, and the records write back to exactly the bytes they came
// from.
#include <algorithm>
#include <cstdlib>

#include "engine/pin_journal.h"

namespace {

// The value of `count` bytes, highest first from the end: a second reading
// of the byte order, written apart from the one under test.
std::uint64_t Reference(const std::uint8_t* at, std::size_t count)
{
    std::uint64_t value = 0;
    while (count-- > 0)
        value = value * 256 + at[count];
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const PinJournalForm form : {PinJournalForm::Threads, PinJournalForm::ThreadsAndMasks}) {
        const std::size_t recordSize = PinRecordSize(form);
        const bool masks = form == PinJournalForm::ThreadsAndMasks;
        std::size_t trailing = 0;
        const std::vector<PinnedThread> threads = DecodePinJournal({data, size}, form, trailing);
        if (trailing != size % recordSize || threads.size() != size / recordSize)
            std::abort();
        for (std::size_t i = 0; i < threads.size(); ++i) {
            const std::uint8_t* record = data + i * recordSize;
            if (threads[i].processId != Reference(record, 4) || threads[i].threadId != Reference(record + 4, 4) ||
                threads[i].creationTime != Reference(record + 8, 8) ||
                threads[i].earlierMask != (masks ? Reference(record + 16, 8) : 0) ||
                threads[i].givenMask != (masks ? Reference(record + 24, 8) : 0))
                std::abort();
        }
        const std::vector<std::uint8_t> again = EncodePinJournal(threads, form);
        if (again.size() != size - trailing || !std::equal(again.begin(), again.end(), data))
            std::abort();
    }
    return 0;
}
