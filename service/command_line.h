#pragma once
// velmosvc's command line: the first argument picks the command; only
// -status, -explain, -set, -topology and -remove-profile read more.
enum class ServiceCommand {
    RunService, // no argument, or one that is not a switch
    Install,    // -install or /install, any letter case
    Remove,     // -remove or /remove, any letter case
    Status,     // -status [-json]: what the running service is doing
    Explain,    // -explain [seconds]: what it would do, changing nothing
    Config,     // -config: every setting, stored and in effect
    Set,        // -set NAME VALUE: one setting changed
    Topology,   // -topology [-json]: the machine's processors and the presets
    RemoveProfile, // -remove-profile NAME: one per-program profile deleted
    Unknown,    // any other switch: nothing is done
};

// `firstArgument` is null when there is none.
ServiceCommand ParseServiceCommand(const wchar_t* firstArgument);

// The option of -status and -topology, null when there is none: -json (or
// /json). False for anything else.
bool ParseStatusOption(const wchar_t* secondArgument, bool& json);

inline constexpr unsigned kDefaultExplainSeconds = 10;
inline constexpr unsigned kMaxExplainSeconds = 86400;

// -explain's duration, null when there is none: whole seconds from 1 to a
// day, digits only. False for anything else.
bool ParseExplainSeconds(const wchar_t* secondArgument, unsigned& seconds);
