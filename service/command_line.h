#pragma once
// velmosvc's command line: only the first argument counts.
enum class ServiceCommand {
    RunService, // no argument, or one that is not a switch
    Install,    // -install or /install, any letter case
    Remove,     // -remove or /remove, any letter case
    Unknown,    // any other switch: nothing is done
};

// `firstArgument` is null when there is none.
ServiceCommand ParseServiceCommand(const wchar_t* firstArgument);
