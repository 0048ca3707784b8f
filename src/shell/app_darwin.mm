// The application loop on macOS: an accessory NSApplication (no Dock icon, no menu bar) whose
// delegate hands reopen and termination requests to the rest of the program.

#import <AppKit/AppKit.h>

#include <thread>

#include "shell/app.hpp"

@interface ShellAppDelegate : NSObject <NSApplicationDelegate>
@end

@implementation ShellAppDelegate
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
  morvane::onReopenRequest();
  return NO;
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  // The orderly stop ends the process; AppKit is never told to go ahead.
  morvane::onQuitRequest();
  return NSTerminateLater;
}
@end

namespace morvane {
namespace {

// The application object does not retain its delegate.
ShellAppDelegate* gDelegate = nil;

void shellRunApp() {
  @autoreleasepool {
    NSApplication* app = [NSApplication sharedApplication];
    [app setActivationPolicy:NSApplicationActivationPolicyAccessory];
    gDelegate = [[ShellAppDelegate alloc] init];
    [app setDelegate:gDelegate];
    [app run];
  }
}

}  // namespace

void runAsApp(std::function<void()> run) {
  std::thread([run = std::move(run)] {
    run();
    exitNow(0);
  }).detach();
  shellRunApp();
  exitNow(0);
}

}  // namespace morvane
