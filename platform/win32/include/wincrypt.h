// Forwarding header for code written for Windows.
#pragma once

#include "windows.h"
