#pragma once

// The vendor-style test components (VendorComponent.cpp): each variant's
// module name, program identifier, interface identifier and device type.

namespace vendor_component {

// (i) Described by the description file shipped beside it, no export.
inline constexpr char kDescribedModule[] = "vendor_described";
inline constexpr char kDescribedProgId[] = "Vendor.DescribedStacker";
inline constexpr char kDescribedType[] = "Vendor Described Stacker";
// (iii) Neither export nor description file nor type library.
inline constexpr char kPlainModule[] = "vendor_plain";
inline constexpr char kPlainProgId[] = "Vendor.PlainStacker";
inline constexpr char kPlainType[] = "Vendor Plain Stacker";
// (ii) Described by its type library (vendor_typed.tlb beside it), no export.
inline constexpr char kTypedModule[] = "vendor_typed";
inline constexpr char kTypedProgId[] = "Vendor.TypedStacker";
inline constexpr char kTypedType[] = "Vendor Typed Stacker";
// The integration interface of every variant.
inline constexpr char kIid[] = "{7E1D0C00-5A11-4B0B-9C1E-3A5D2F6B8EFF}";

}  // namespace vendor_component
