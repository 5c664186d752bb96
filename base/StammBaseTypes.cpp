/*
 * Tests old record formats for a usable version limit and fills in the thermal calculation's
 * default options.
 */
#include "base/StammBaseTypes.h"

namespace quor {

// A default-constructed format has hauptversion 0 and so answers false.
bool IsOldFormatDowngradeable(const tStOldFormat& OldFormat) { return OldFormat.bisversion.hauptversion > 0; }

void InitGlassConfigDefaults(TWinIso2DSettings& Settings) {
    Settings.Graphics.CreateIsothermals = true;
    Settings.Graphics.CreateMaterialfields = true;
    Settings.Graphics.CreateTemperaturefields = true;
    Settings.Graphics.CreateHeatflowfields = true;
    Settings.Temperatures.Outside = -5;
    Settings.Temperatures.Inside = 20;
    Settings.UValue.TakeOverUfValue = true;
}

}  // namespace quor
