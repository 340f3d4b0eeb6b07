// One running instance per user, as the desktop gives it on macOS: the first start owns the
// application's name on the session bus, a later start hands its activation to that one and
// ends. Without a session bus every start runs on its own.
#pragma once

#include <functional>

namespace zamrel {

enum class InstanceRole {
  Primary,    // this process is the one instance; later starts activate it
  Secondary,  // another instance is running and was asked to come to the front
  Alone,      // no session bus (or it refused us): this process runs without the guarantee
};

// Main thread, after the window system is initialised and before any state is touched.
// `on_activate` runs on the main thread each time a later start asks this instance to show itself.
InstanceRole claim_single_instance(std::function<void()> on_activate);

// Gives the name back, so that a process started from now on becomes the one instance: for a
// relaunch that starts the new process before this one has ended. Any thread.
void release_single_instance();

}  // namespace zamrel
