#pragma once

// The QML module the views import, and the native types they name. The
// application and the window test programs register them the same way.
namespace AppQml {
inline constexpr char kModuleUri[] = "TalvixLink";
inline constexpr int kModuleMajor = 1;
inline constexpr int kModuleMinor = 0;

// The uncreatable service types: views reach them through the singletons.
void registerTypes();
} // namespace AppQml
