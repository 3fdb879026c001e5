// One running copy per data folder: two would write the same databases.
// The first copy holds a lock on "dornak.lock" in the data folder and
// listens on the local socket "dornak.sock" beside it; a later launch finds
// the lock taken, hands its documents to the running copy over the socket
// and ends. Copies with data folders of their own do not meet. Only a peer
// of the same user is heard; a message is bounded in documents and bytes.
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

// Decides the role for the data folder.
InstanceRole av_Instance_Claim(const char* data_folder, const std::vector<std::string>& documents,
                               std::string* why);
// The first copy: starts answering later launches; their documents arrive
// through on_documents on the main thread. Call once the desktop runs.
void av_Instance_Listen(void (*on_documents)(const std::vector<std::string>& documents));
// Stops listening, removes the socket and drops the lock.
void av_Instance_Release();

// The message a later launch sends; false when bytes are no whole message
// of at most the bounds.
std::string av_Instance_Encode(const std::vector<std::string>& documents);
bool av_Instance_Decode(const std::string& bytes, std::vector<std::string>* documents);
