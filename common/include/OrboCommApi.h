// Export marker of the common support library.
#pragma once

#ifndef ORBOCOMM_API
#define ORBOCOMM_API __attribute__((visibility("default")))
#endif
