#pragma once
// The journal of pinned threads in the registry: a volatile key under the
// service's own key. It outlives a killed or crashed service process but not
// a reboot, which ends every pinned thread anyway. Only SYSTEM and
// Administrators may change it.
#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "engine/engine_os.h"
#include "engine/pin_journal.h"

// The journal's key under the service's own, under HKEY_LOCAL_MACHINE.
std::wstring PinJournalKeyPath();

class CRegistryPinJournal final : public IPinJournal {
public:
    // Under HKEY_LOCAL_MACHINE.
    explicit CRegistryPinJournal(std::wstring keyPath = PinJournalKeyPath());

    // Makes the key volatile if it is not there and gives it its access list
    // whether it was there or not. False for a key that is not volatile (it
    // would outlive a reboot) and for more than kMaxJournaledThreads.
    bool Save(std::span<const PinnedThread> threads) override;

    // What an earlier run recorded. A journal that is not of this form (not
    // binary, bytes after its last whole record, more records than a journal
    // holds) gives nothing, and `problem` says what was wrong (empty when
    // nothing was).
    std::vector<PinnedThread> Load(std::wstring& problem) const;

    // Removes the key and what it holds; true when it is gone.
    bool Remove() const;

    const std::wstring& KeyPath() const { return m_KeyPath; }

private:
    std::wstring m_KeyPath;
};

// Gives back through `os` the masks they had (RestorePinnedThreads) to every thread an earlier run left
// pinned, says on the debugger stream what it found, and removes the journal.
// A signalled `stopEvent` ends the replay early; the threads it did not get
// to stay in the journal for the next start. Returns the number of threads
// restored. An absent or empty journal is left as it is.
std::uint32_t ReplayPinJournal(IEngineOs& os, CRegistryPinJournal& journal, OsHandle stopEvent = nullptr);
