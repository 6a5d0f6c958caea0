#pragma once

// The described test components: small integration components that describe
// their catalogue entries through the exported catalogue function, so that
// the catalogue updater can be run over them. One source, two modules:
//
//   described_hotel      serves "Described.Hotel" (type "Described Hotel",
//                        base name "DescribedHotel"); describes one entry
//                        without assembly change, flags pre 1, post 0,
//                        options 1.
//   described_loader     serves "Described.Loader" (type "Described Loader",
//                        base name "DescribedLoader") and its assembly change
//                        class "Described.Loader.AssemblyChange"; describes
//                        the loader with assembly change, flags 1, 1, 0, and
//                        then an entry whose program identifier
//                        (kEscapedProgId) holds every XML special character
//                        and is served by nobody.
//
// Both answer their type information, icons from their own bitmap resources
// 1 (small, 1 x 1) and 2 (large, 2 x 2), and S_OK with an empty reply to
// everything else.

#include <string>

#include "platform/com/ModuleLoader.h"

namespace described {

inline const std::string kHotelModule =
    std::string("described_hotel").append(platform::com::kModuleSuffix);
inline const std::string kLoaderModule =
    std::string("described_loader").append(platform::com::kModuleSuffix);

inline constexpr char kHotelProgId[] = "Described.Hotel";
inline constexpr char kHotelType[] = "Described Hotel";
inline constexpr char kLoaderProgId[] = "Described.Loader";
inline constexpr char kLoaderType[] = "Described Loader";
inline constexpr char kLoaderAssemblyChangeProgId[] = "Described.Loader.AssemblyChange";
inline constexpr char kEscapedProgId[] = "Described.R&D <\"Loader's\">";

// The interface identifiers the entries name, as written in the catalogue.
inline constexpr char kIntegrationIid[] = "{6C1E2A40-3B7D-4F21-9A57-1D2E604B7C01}";
inline constexpr char kAssemblyChangeIid[] = "{6C1E2A41-3B7D-4F21-9A57-1D2E604B7C02}";

}  // namespace described
