components { id: "sound" component: "/cases/sound_sound.soundc" }
