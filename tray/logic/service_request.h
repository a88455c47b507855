#pragma once
// A start or a stop of the service that a window asked for. It runs on a
// thread of its own, and the window shows that it is under way.
enum class ServiceRequest { Start, Stop };
