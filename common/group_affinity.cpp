/*
 * Converts processor selections between text and per-group masks, and counts, looks up and fits
 * them. ParseGroupAffinities reads the stored form that GroupAffinitiesText writes; the other two
 * text functions use upper-case digits for display. The text functions sort through ByGroup, while
 * FittedToGroups keeps the order it is given. Masks per machine group come as a vector whose index
 * is the group number.
 */
#include "common/group_affinity.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "common/hex_digit.h"

namespace {
// Only spaces are removed; a tab stays and then fails the digit checks.
std::wstring_view Trimmed(std::wstring_view text)
{
    while (!text.empty() && text.front() == L' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == L' ')
        text.remove_suffix(1);
    return text;
}

std::wstring Hex16(std::uint64_t mask, bool upper)
{
    wchar_t text[20];
    std::swprintf(text, std::size(text), upper ? L"%016llX" : L"%016llx", static_cast<unsigned long long>(mask));
    return text;
}
std::vector<GroupAffinity> ByGroup(std::vector<GroupAffinity> selection)
{
    std::sort(selection.begin(), selection.end(),
              [](const GroupAffinity& a, const GroupAffinity& b) { return a.group < b.group; });
    return selection;
}
} // namespace

std::wstring ParseGroupAffinities(std::wstring_view text, std::vector<GroupAffinity>& selection)
{
    std::vector<GroupAffinity> parsed;
    std::size_t part = 0;
    while (!text.empty()) {
        // Empty parts are counted although they are skipped, so the number in a message matches
        // the position in the text: in "0:ff;;2:zz" the bad mask is in part 3.
        ++part;
        const std::size_t end = text.find(L';');
        const std::wstring_view item = Trimmed(text.substr(0, end));
        // The rest is taken before the checks, so skipping an empty part still moves forward.
        // Without another ';' the rest becomes empty and the loop ends after this part.
        text = end == std::wstring_view::npos ? std::wstring_view() : text.substr(end + 1);
        if (item.empty())
            continue;
        const std::size_t colon = item.find(L':');
        std::uint64_t group = 0, mask = 0;
        const std::wstring where = L"part " + std::to_wstring(part) + L" (\"" + std::wstring(item) + L"\")";
        if (colon == std::wstring_view::npos)
            return where + L" is not GROUP:MASK";
        // Three digits at most keep the number small, and the range check then refuses 64 to 999.
        if (!ParseDecimal(Trimmed(item.substr(0, colon)), group, 3) || group >= kMaxProcessorGroups)
            return where + L": a group is a number from 0 to " + std::to_wstring(kMaxProcessorGroups - 1);
        if (!ParseHexMask(Trimmed(item.substr(colon + 1)), mask))
            return where + L": a mask is 1 to 16 hexadecimal digits, with or without 0x";
        if (std::any_of(parsed.begin(), parsed.end(), [&](const GroupAffinity& a) { return a.group == group; }))
            return where + L": group " + std::to_wstring(group) + L" is named twice";
        // The group is below 64 here, so narrowing it to 16 bits loses nothing.
        if (mask != 0)
            parsed.push_back({mask, static_cast<std::uint16_t>(group)});
    }
    // The caller's selection is assigned only after the last part has passed; an earlier return
    // leaves it as it was.
    selection = ByGroup(std::move(parsed));
    return {};
}

std::wstring GroupAffinitiesText(const std::vector<GroupAffinity>& selection)
{
    // Sorting works on a copy, so the caller's order stays.
    const std::vector<GroupAffinity> sorted = ByGroup(selection);
    std::wstring text;
    for (const GroupAffinity& affinity : sorted) {
        if (!text.empty())
            text += L';';
        text += std::to_wstring(affinity.group) + L':' + Hex16(affinity.mask, false);
    }
    return text;
}

std::wstring GroupMaskText(const GroupAffinity& affinity)
{
    return std::to_wstring(affinity.group) + L':' + Hex16(affinity.mask, true);
}

std::wstring GroupMasksText(const std::vector<GroupAffinity>& selection)
{
    const std::vector<GroupAffinity> sorted = ByGroup(selection);
    std::wstring text;
    for (const GroupAffinity& affinity : sorted)
        text += (text.empty() ? L"" : L", ") + GroupMaskText(affinity);
    return text.empty() ? L"(none)" : text;
}

std::vector<GroupAffinity> WholeMachine(const std::vector<std::uint64_t>& groupMasks)
{
    std::vector<GroupAffinity> all;
    for (std::size_t g = 0; g < groupMasks.size(); ++g)
        if (groupMasks[g] != 0)
            all.push_back({groupMasks[g], static_cast<std::uint16_t>(g)});
    return all;
}

std::uint32_t ProcessorCount(const std::vector<GroupAffinity>& selection)
{
    std::uint32_t count = 0;
    // Set bits are added up per entry: masks 0xFF and 0x0F give 8 + 4 = 12.
    for (const GroupAffinity& affinity : selection)
        count += static_cast<std::uint32_t>(std::popcount(affinity.mask));
    return count;
}

std::uint64_t MaskInGroup(const std::vector<GroupAffinity>& selection, std::uint16_t group)
{
    for (const GroupAffinity& affinity : selection)
        if (affinity.group == group)
            return affinity.mask;
    return 0;
}

std::vector<GroupAffinity> FittedToGroups(const std::vector<GroupAffinity>& selection,
                                          const std::vector<std::uint64_t>& groupMasks)
{
    std::vector<GroupAffinity> fitted;
    for (const GroupAffinity& affinity : selection) {
        // The bounds check must come before the index. With groupMasks holding only 0x0F,
        // "0:ff;1:f0" becomes 0:0f, since group 1 yields 0 and is dropped.
        const std::uint64_t usable = affinity.group < groupMasks.size() ? affinity.mask & groupMasks[affinity.group] : 0;
        if (usable != 0)
            fitted.push_back({usable, affinity.group});
    }
    return fitted;
}
