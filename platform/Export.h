#pragma once

// Symbol visibility. Everything is hidden by default (-fvisibility=hidden);
// these macros make the marked declarations part of a shared object's ABI.
//
// PLATFORM_API       the platform runtime (COM runtime, registry, text,
//                    paths, files): libintegrations_com.
// INTEGRATIONS_API   the integration library: libintegrations.
// COMPONENT_EXPORT   the C entry points of a component module.
#define PLATFORM_API __attribute__((visibility("default")))
#define INTEGRATIONS_API __attribute__((visibility("default")))
#define COMPONENT_EXPORT extern "C" __attribute__((visibility("default")))
