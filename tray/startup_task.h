#pragma once
// The log-on task that starts the tray program elevated for every user.
// COM must be initialised on the calling thread.
#include <windows.h>
#include <taskschd.h>

#include <functional>

#include "common/product.h"

inline constexpr const wchar_t* kStartupTaskName = VELMO_PRODUCT_NAME L" System Tray";

// Registers (replacing any earlier one) the task that runs programPath with
// arguments when any member of Users logs on.
bool CreateStartupTask(const wchar_t* taskName, const wchar_t* programPath, const wchar_t* arguments);
// Removes the task; true when the Task Scheduler was reached, whether or not
// the task existed.
bool DeleteStartupTask();

// How the Task Scheduler object is obtained; the product's is CoCreateInstance.
using TaskServiceFactory = std::function<HRESULT(ITaskService** service)>;
HRESULT CreateTaskService(ITaskService** service);
bool CreateStartupTask(const TaskServiceFactory& factory, const wchar_t* taskName, const wchar_t* programPath,
                       const wchar_t* arguments);
bool DeleteStartupTask(const TaskServiceFactory& factory);
