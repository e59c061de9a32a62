#pragma once

#include "OutputFile.h"
#include "PluginRunner.h"

namespace qimtool
{
// Renders the plug-in's editor (430 x 400) to a PNG with the given settings applied and both
// meters showing `meterPeak`. Needs no host and no display.
void writeEditorPicture(const OutputPath& png, const PluginSettings& settings, float meterPeak);
} // namespace qimtool
