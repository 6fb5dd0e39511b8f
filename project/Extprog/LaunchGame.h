// Starting the game (the server program of a project, the player): in the
// project's folder, from an argument vector, its output relayed instead of
// dropped, and a start that ends at once told apart from one that runs.
#pragma once

#include "TavTypes.h"

#include <string>
#include <vector>

// Where the game's output goes once the start is over: the message view (a
// thread of the tool relays it while the tool lives), or the terminal (a
// small relay process of its own, so that the tool may end first).
enum class CGameRelay { MessageView, Terminal };

struct CGameStart {
    bool m_Started = false;      // the program ran
    bool m_EndedAtOnce = false;  // it ended within the grace time
    int m_Status = 0;            // how it ended then: the exit status, 128 + the signal when killed
    std::string m_LastMessage;   // the last line it wrote before
};

// Starts `args` (args[0] is the program as the user wrote it; it is found
// as FindProgram finds it) with `directory` as its working directory,
// standard input from /dev/null, and its output and errors relayed as
// `relay` says, from the start. Waits up to `graceMilliseconds` for it to
// end; after that it runs on, not waited for. TAV_FAILURE when it could not
// be started (with a message box); how it went is in *start.
enumOK LaunchGame(std::vector<std::string> args, const std::string& directory, CGameRelay relay, CGameStart* start,
                  int graceMilliseconds = 1000);

// Runs `args` in `directory` with the tool's own standard streams and waits
// for it: its exit status, 128 + the signal that ended it, or -1 when it
// could not be started (*error says why).
int RunGameAttached(std::vector<std::string> args, const std::string& directory, std::string* error);
// As RunGameAttached, without waiting: the process ID, or -1 with *error.
// WaitGameAttached waits for it and gives the status as RunGameAttached does.
int StartGameAttached(std::vector<std::string> args, const std::string& directory, std::string* error);
int WaitGameAttached(int pid);
