#pragma once

// Symbol export and the COM calling convention.
//
// Each binary has one macro that marks the declarations forming its ABI. On
// Windows it is dllexport while that binary is built (CMake defines its
// `*_BUILDING_*` name for the binary's own sources) and dllimport for every
// user; elsewhere everything is hidden by default (-fvisibility=hidden) and
// the macro is the default-visibility attribute on both sides.
//
// PLATFORM_API       the platform runtime (COM runtime, registry, text,
//                    paths, files): integrations_com, built with
//                    PLATFORM_BUILDING_RUNTIME.
// INTEGRATIONS_API   the integration library: integrations, built with
//                    INTEGRATIONS_BUILDING_LIBRARY. Code linked with the
//                    static copy of its objects defines INTEGRATIONS_STATIC,
//                    which makes the macro import nothing.
// COMPONENT_EXPORT   the C entry points of a component module. A module is
//                    never linked against, only loaded, so it always exports.

#if defined(_WIN32)
#define INTEGRATIONS_DLL_EXPORT __declspec(dllexport)
#define INTEGRATIONS_DLL_IMPORT __declspec(dllimport)
#else
#define INTEGRATIONS_DLL_EXPORT __attribute__((visibility("default")))
#define INTEGRATIONS_DLL_IMPORT __attribute__((visibility("default")))
#endif

#if defined(PLATFORM_BUILDING_RUNTIME)
#define PLATFORM_API INTEGRATIONS_DLL_EXPORT
#else
#define PLATFORM_API INTEGRATIONS_DLL_IMPORT
#endif

#if defined(INTEGRATIONS_BUILDING_LIBRARY)
#define INTEGRATIONS_API INTEGRATIONS_DLL_EXPORT
#elif defined(INTEGRATIONS_STATIC) && defined(_WIN32)
#define INTEGRATIONS_API
#else
#define INTEGRATIONS_API INTEGRATIONS_DLL_IMPORT
#endif

#define COMPONENT_EXPORT extern "C" INTEGRATIONS_DLL_EXPORT

// The calling convention of every COM interface method, of a component
// module's Dll* entry points and of every pointer to either. 32-bit Windows
// COM calls them __stdcall, and a method declared without it is called with
// the compiler's default and answers garbage; 64-bit Windows has one
// convention and ignores the keyword. Elsewhere it is empty, unless the build
// sets it (the calling-convention check compiles the interfaces and every
// component with an attribute that makes any mismatch a compile error).
#if !defined(COM_CALL)
#if defined(_WIN32)
#define COM_CALL __stdcall
#else
#define COM_CALL
#endif
#endif
