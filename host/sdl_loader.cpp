// Loads SDL2 and its calls once (see sdl_loader.h).
#include "host/sdl_loader.h"

#include <dlfcn.h>

template <class F>
static bool sym(void* lib, const char* name, F* out)
{
    *out = reinterpret_cast<F>(dlsym(lib, name));
    return *out != nullptr;
}

const T_Sdl* host_sdl()
{
    static bool tried = false, ok = false;
    static T_Sdl s;
    if (tried) return ok ? &s : nullptr;
    tried = true;
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    ok = sym(lib, "SDL_InitSubSystem", &s.InitSubSystem) && sym(lib, "SDL_QuitSubSystem", &s.QuitSubSystem) &&
         sym(lib, "SDL_GetNumAudioDevices", &s.GetNumAudioDevices) &&
         sym(lib, "SDL_OpenAudioDevice", &s.OpenAudioDevice) && sym(lib, "SDL_CloseAudioDevice", &s.CloseAudioDevice) &&
         sym(lib, "SDL_PauseAudioDevice", &s.PauseAudioDevice) && sym(lib, "SDL_LockAudioDevice", &s.LockAudioDevice) &&
         sym(lib, "SDL_UnlockAudioDevice", &s.UnlockAudioDevice) &&
         sym(lib, "SDL_ClearQueuedAudio", &s.ClearQueuedAudio) && sym(lib, "SDL_QueueAudio", &s.QueueAudio);
    return ok ? &s : nullptr;
}
