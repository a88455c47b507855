/*
 * Keeps one EngineStatus under a reader/writer lock; writers replace it whole and readers get
 * their own copy, never a reference.
 */
#include "service/status_board.h"

#include "common/win32/unique_handle.h"

void CStatusBoard::Publish(const EngineStatus& status)
{
    SrwExclusiveLock lock = LockExclusive(m_lock);
    m_status = status; // reuses the storage of the last copy
}

void CStatusBoard::Clear() { Publish(EngineStatus{}); }

EngineStatus CStatusBoard::Copy() const
{
    SrwSharedLock lock = LockShared(m_lock);
    return m_status;
}
