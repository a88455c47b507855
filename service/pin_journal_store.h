#pragma once
// The journal of pinned threads in the registry: a volatile key under the
// service's own key. It outlives a killed or crashed service process but not
// a reboot, which ends every pinned thread anyway. Only SYSTEM and
// Administrators may change it.
#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "engine/pin_journal.h"

inline constexpr const wchar_t* kPinJournalKeyPath = L"SYSTEM\\CurrentControlSet\\Services\\velmosvc\\PinJournal";

class CRegistryPinJournal final : public IPinJournal {
public:
    // Under HKEY_LOCAL_MACHINE.
    explicit CRegistryPinJournal(std::wstring keyPath = kPinJournalKeyPath);

    bool Save(std::span<const PinnedThread> threads) override;

    // What an earlier run recorded. A record that cannot be read whole is
    // left out, and `problem` says what was wrong (empty when nothing was).
    std::vector<PinnedThread> Load(std::wstring& problem) const;

    // Removes the key and what it holds; true when it is gone.
    bool Remove() const;

    const std::wstring& KeyPath() const { return m_KeyPath; }

private:
    std::wstring m_KeyPath;
};

// Gives back the full mask to every thread an earlier run left pinned, says
// on the debugger stream what it found, and empties the journal. Returns the
// number of threads restored. An empty or absent journal is left as it is.
std::uint32_t ReplayPinJournal(CRegistryPinJournal& journal);
