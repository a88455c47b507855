#pragma once
// The engine's last status, handed from the engine's thread to the status
// pipe's. Each side holds the lock only for one copy: a slow reader of the
// pipe never holds up the engine.
#include <windows.h>

#include "common/engine_status.h"

class CStatusBoard {
public:
    CStatusBoard() = default;
    CStatusBoard(const CStatusBoard&) = delete;
    CStatusBoard& operator=(const CStatusBoard&) = delete;

    void Publish(const EngineStatus& status);
    // Once the run has ended, nothing it did holds any more.
    void Clear();
    EngineStatus Copy() const;

private:
    mutable SRWLOCK m_lock = SRWLOCK_INIT;
    EngineStatus m_status;
};
