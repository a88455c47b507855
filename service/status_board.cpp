#include "service/status_board.h"

void CStatusBoard::Publish(const EngineStatus& status)
{
    AcquireSRWLockExclusive(&m_lock);
    m_status = status; // reuses the storage of the last copy
    ReleaseSRWLockExclusive(&m_lock);
}

void CStatusBoard::Clear() { Publish(EngineStatus{}); }

EngineStatus CStatusBoard::Copy() const
{
    AcquireSRWLockShared(&m_lock);
    EngineStatus copy = m_status;
    ReleaseSRWLockShared(&m_lock);
    return copy;
}
