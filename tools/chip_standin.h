#pragma once
// A simulated chip in place of the system's answers about processors, for
// the dialogs' tests and pictures (Wine reports neither caches nor
// efficiency classes, and this machine is no hybrid or dual-die chip).
// While one lives, the affinity picker and the status window see the chip:
// its processor information records, its processor count and its NUMA
// nodes. One at a time.
class ChipStandIn {
public:
    // `chip`: a name of common/sim/simulated_chips.h. An unknown name
    // changes nothing, and Active() says so.
    explicit ChipStandIn(const char* chip);
    ~ChipStandIn();
    ChipStandIn(const ChipStandIn&) = delete;
    ChipStandIn& operator=(const ChipStandIn&) = delete;

    bool Active() const { return m_active; }

private:
    bool m_active = false;
};
