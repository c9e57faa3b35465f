// The stand-in game's settings: a small fixed set of settings groups, texture
// packs and HD models whose state lives in "tarvex-settings.conf" in the
// working folder (the installation folder), so a change survives the next
// run. Every settings option carries out its change, then prints the whole
// state as one JSON line and ends with status 0; a refused change is reported
// in the reply's "message" with "messageError" true. Malformed arguments end
// with status 2 and no reply.
//
// TARVEX_STANDIN_SETTINGS_MODE makes it misbehave for the launcher's tests:
//   hang     prints a log line and never ends (with
//            TARVEX_STANDIN_SETTINGS_HANG_SECONDS, ends after that many
//            seconds with status 1, nothing saved and no reply)
//   crash    prints a log line and aborts (ended by a signal)
//   garbage  prints lines that are not JSON
//   huge     prints a reply line of 16 MiB
//   empty    prints nothing
//   partial  prints the first part of a reply line only
//   status3  answers normally, then ends with status 3
//   slow     waits one second, then answers normally
//   stdin    reads standard input to its end first, then answers normally
// TARVEX_STANDIN_SETTINGS_REPLY names a file whose bytes every settings run
// prints as its reply line (after the mode's misbehaviour, if any), changing
// nothing: a test gives the launcher replies of any shape.
// TARVEX_STANDIN_SETTINGS_LOG names a file to which every settings run first
// appends its option and its process id ("--settings-dump 4242"), so a test
// knows the run had started and which process it was.
#pragma once

namespace tarvex_standin {

bool isSettingsOption(const char* word);
int runSettingsOption(int argc, char** argv);

}  // namespace tarvex_standin
