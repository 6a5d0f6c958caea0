#pragma once

// What the tests know of the platform-header component: its program and
// interface identifiers, its type and its bitmap resources. Plain macros, so
// that the component (built with the system's headers only) and the tests
// (built with the library's) share them without sharing any declaration.

// A vendor-style variant of the build names its own (see CMakeLists.txt).
#ifndef PLATFORM_COMPONENT_PROGID
#define PLATFORM_COMPONENT_PROGID "PlatformHeaders.Integration"
#define PLATFORM_COMPONENT_PROGID_W L"PlatformHeaders.Integration"
#define PLATFORM_COMPONENT_TYPE "PlatformHeadersDevice"
#define PLATFORM_COMPONENT_TYPE_W L"PlatformHeadersDevice"
#endif
#ifndef PLATFORM_COMPONENT_BASENAME_W
#define PLATFORM_COMPONENT_BASENAME_W L"PlatformHeaders"
#endif
#define PLATFORM_COMPONENT_IID "{B5E1C3A2-7F44-4D0B-9C1E-3A5D2F6B8E10}"
#define PLATFORM_COMPONENT_FILE "PlatformComponent.dll"
// RT_BITMAP resources of the module: 16 x 16 and 32 x 30, 24 bits.
#define PLATFORM_COMPONENT_SMALL_BITMAP 201
#define PLATFORM_COMPONENT_LARGE_BITMAP 202
