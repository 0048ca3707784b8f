/* What the compile check of the AppKit sources needs beyond GNUstep's AppKit headers: calls that
 * Apple's AppKit has and GNUstep's lacks, declared as Apple's reference gives them. Force-included
 * in the check only; the Apple build uses the SDK's own headers. */
#import <AppKit/AppKit.h>

@interface NSApplication (MorvaneAppleOnly)
/* Returns YES when the policy was applied. */
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end
