// The client driver's commands (see client_driver.cpp). Main thread.
#pragma once
#include <string>

enum { kDriverGoOn = 0, kDriverQuit = 1 };

// Runs one command line; prints its result line.
int driver_command(const std::string& line);
// Work the driver does on every main-loop pass after the core's.
void driver_maint();
