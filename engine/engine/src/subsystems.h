#ifndef ENGINE_SUBSYSTEMS_H
#define ENGINE_SUBSYSTEMS_H

// Every subsystem the engine drives, through the interface it is called by. Subsystems whose
// modules do not exist yet come from the stand-ins in null/; each include moves to its module's
// header when that module lands.

#include <crash/crash.h>
#include <gamesys/gamesys.h>
#include <gameobject/gameobject.h>
#include <gameobject/script.h>
#include <graphics/graphics.h>
#include <gui/gui.h>
#include <hid/hid.h>
#include <input/input.h>
#include <physics/physics.h>
#include <qvsdk/extension/extension.h>
#include <render/font_renderer.h>
#include <render/display_profiles.h>
#include <render/render.h>
#include <render/render_script.h>
#include <resource/liveupdate.h>
#include <resource/resource.h>
#include <script/script.h>
#include <sound/sound.h>

#include "null/gui_hooks_null.h"
#include "null/window_null.h"
#include "record/record.h"

#endif
