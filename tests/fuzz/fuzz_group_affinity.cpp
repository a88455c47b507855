// The stored text of the prioritized processors per group: any text is
// parsed without a fault, a refused one leaves the selection as it was, and
// every accepted selection is written as text that reads back the same
// (ascending groups, each once, no empty mask).
#include <cstdlib>
#include <string>

#include "common/group_affinity.h"
#include "tests/fuzz/fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring text = WideFromFuzz(data, size);
    const std::vector<GroupAffinity> untouched{{0x5A, 7}};
    std::vector<GroupAffinity> selection = untouched;
    if (!ParseGroupAffinities(text, selection).empty()) {
        if (selection != untouched)
            std::abort();
        return 0;
    }
    for (std::size_t i = 0; i < selection.size(); ++i)
        if (selection[i].mask == 0 || selection[i].group >= kMaxProcessorGroups ||
            (i > 0 && selection[i - 1].group >= selection[i].group))
            std::abort();
    std::vector<GroupAffinity> again;
    if (!ParseGroupAffinities(GroupAffinitiesText(selection), again).empty() || again != selection)
        std::abort();
    return 0;
}
