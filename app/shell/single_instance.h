// One running copy per data folder: two would write the same databases.
// The first copy holds a lock on "dornak.lock" in the data folder and
// listens on the local socket "dornak.sock" beside it; a later launch finds
// the lock taken, hands its documents to the running copy over the socket
// and ends. Copies with data folders of their own do not meet. Only a peer
// of the same user is heard; a message is bounded in documents and bytes.
// With the documents goes what the later launch's launcher gave it to pass
// the focus on: an X startup id and a Wayland activation token.
#pragma once
#include <string>
#include <vector>

enum InstanceRole {
    kInstanceFirst,      // this copy runs; its documents are its own
    kInstanceHandedOver, // a running copy took the documents
    kInstanceFailed,     // neither: why says what went wrong
};

constexpr size_t kInstanceMaxDocuments = 1024;
constexpr size_t kInstanceMaxPath = 4096;
constexpr size_t kInstanceMaxToken = 255;

// What a launcher gave a launch to hand the focus to the window it opens:
// DESKTOP_STARTUP_ID (X) and XDG_ACTIVATION_TOKEN (Wayland). Either may be
// empty; a value is 1 to kInstanceMaxToken printable characters without
// blanks, quotes or backslashes.
struct InstanceActivation {
    std::string startup_id, activation_token;
};
// The two from the environment; a value that is no valid one is left out.
InstanceActivation av_Instance_ActivationFromEnv();

// Decides the role for the data folder.
InstanceRole av_Instance_Claim(const char* data_folder, const std::vector<std::string>& documents,
                               const InstanceActivation& activation, std::string* why);
// The first copy: starts answering later launches; each one's documents and
// activation arrive through on_launch on the main thread. Call once the
// desktop runs.
using InstanceLaunchHandler = void (*)(const std::vector<std::string>& documents,
                                       const InstanceActivation& activation);
void av_Instance_Listen(InstanceLaunchHandler on_launch);
// Stops listening, removes the socket and drops the lock.
void av_Instance_Release();

// The message a later launch sends; false when bytes are no whole message
// of at most the bounds.
std::string av_Instance_Encode(const std::vector<std::string>& documents, const InstanceActivation& activation = {});
bool av_Instance_Decode(const std::string& bytes, std::vector<std::string>* documents,
                        InstanceActivation* activation = nullptr);
