#ifndef ENGINE_SUBSYSTEMS_H
#define ENGINE_SUBSYSTEMS_H

// Every subsystem the engine drives, through the interface it is called by. The window layer the
// device layer reads when no window of the window layer is open comes from null/.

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

#include "null/window_null.h"
#include "record/record.h"

#endif
