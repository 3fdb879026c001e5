// The client driver as a child process: a real core with its main loop on
// 127.0.0.1 asks for a ticket-granting ticket from a loopback address where
// nothing listens, and reports "no answer" (code 33) with the network-error
// text through the logon's completion and the dialog's status line. The
// test reads the child's output line by line as it comes and waits for the
// lines it expects (with a failure bound), never for time to pass.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com_service.h"
#include "tests/e2e/driver_child.h"

namespace {

// How many lines read so far begin with prefix.
int count_lines(const Driver& d, const std::string& prefix)
{
    int n = 0;
    for (const std::string& l : d.lines()) n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

// A loopback port with nothing behind it: bound here and never read, so
// datagrams to it are taken and dropped (no "unreachable" comes back).
int silent_port(int* fd)
{
    *fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (*fd < 0 || bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

TEST(CoreDriver, TicketFromNowhereReportsNoAnswerWithTheNetworkError)
{
    int fd = -1;
    int port = silent_port(&fd);
    ASSERT_NE(port, 0);
    Driver d;
    ASSERT_TRUE(d.start());
    ASSERT_NE(d.wait_for("result start 1 "), "");
    d.send("id alice example.org secret");
    EXPECT_EQ(d.wait_for("result id "), "result id 1");
    d.send("uds_at 127.0.0.1 " + std::to_string(port));
    EXPECT_EQ(d.wait_for("result uds_at "), "result uds_at 1 dir.example.org");
    d.send("tgt");
    EXPECT_EQ(d.wait_for("result tgt "), "result tgt 1");

    // The network-error text names the directory service's host.
    T_Service sv{};
    strcpy(sv.host, "example.org");
    const std::string text = com_network_error(&sv);
    ASSERT_NE(text, "");
    std::string status = d.wait_for("call ui_com_logon_set_status ", 90000);
    EXPECT_EQ(status, "call ui_com_logon_set_status " + text);
    EXPECT_EQ(d.wait_for("call com_ui_logon_complete "), "call com_ui_logon_complete 0 33");

    // The directory service is unavailable (1) and both sessions wait to retry (8).
    d.send("state");
    EXPECT_EQ(d.wait_for("result state "), "result state 8 8 1 0");
    d.send("quit");
    EXPECT_EQ(d.wait_for("result quit "), "result quit 1");
    EXPECT_TRUE(d.exited_ok());
    close(fd);
}

// A driver started (in home, or a folder of its own) with alice's identity.
void start_as_alice(Driver& d, const std::string& home = "")
{
    ASSERT_TRUE(d.start(home));
    ASSERT_NE(d.wait_for("result start 1 "), "");
    EXPECT_EQ(d.run("id alice example.org secret"), "1");
}

void quit(Driver& d)
{
    d.send("quit");
    EXPECT_EQ(d.wait_for("result quit "), "result quit 1");
    EXPECT_TRUE(d.exited_ok());
}

// The presence commands reach the presence client: a message is logged
// and queued before any logon, a guest is never located, and the contact
// the commands name is one record.
TEST(CoreDriver, PresenceCommandsReachThePresenceClient)
{
    Driver d;
    ASSERT_NO_FATAL_FAILURE(start_as_alice(d));
    EXPECT_EQ(d.run("message bob@example.org hello there"), "1");
    EXPECT_NE(d.wait_for_ever("event log bob"), "");
    EXPECT_EQ(d.run("locate \"kim\""), "0");
    EXPECT_EQ(d.run("access bob 0x10002"), "1");
    EXPECT_EQ(d.run("contact bob"), "0 0 0 0 0");
    EXPECT_EQ(d.run("message"), "unknown");
    quit(d);
}

// The address book's input line, typed through the driver: a name with
// shift files the contact without calling it, without shift it calls too,
// Tab completes a name only while one entry begins so, "Work/" makes a
// folder, "ann>Work/" moves ann into it (without the slash nothing moves
// and the text stays). What was filed is there after a restart.
TEST(CoreDriver, TheInputLineFilesCallsAndMovesContacts)
{
    Driver d;
    ASSERT_NO_FATAL_FAILURE(start_as_alice(d));
    EXPECT_EQ(d.run("book people"), "alice.|Trash");   // the own contact, seeded
    EXPECT_EQ(d.run("input shift ann\\r"), "1 ");
    EXPECT_EQ(d.run("input anna\\r"), "1 ");
    EXPECT_EQ(d.wait_for_ever("call com_open_user "), "call com_open_user anna 1 0");
    EXPECT_EQ(d.run("book people"), "alice.|ann.|anna.|Trash");
    struct Completion {
        const char* typed;
        const char* line;
    } completions[] = {{"an\\t", "1 an"}, {"ann\\t", "1 ann"}, {"anna\\t", "1 anna."}, {"al\\t", "1 alice."}};
    for (const Completion& c : completions) EXPECT_EQ(d.run(std::string("input ") + c.typed), c.line) << c.typed;
    EXPECT_EQ(d.run("input Work/\\r"), "1 ");
    EXPECT_EQ(d.run("input ann>Work\\r"), "1 ann>Work");
    EXPECT_EQ(d.run("book people"), "alice.|ann.|anna.|Work|Trash");
    EXPECT_EQ(d.run("input ann>Work/\\r"), "1 ");
    EXPECT_EQ(d.run("book people/Work"), "ann.");
    EXPECT_EQ(d.run("book people"), "alice.|anna.|Work|Trash");
    EXPECT_EQ(count_lines(d, "call com_open_user "), 1) << "only anna was called";
    quit(d);

    Driver again;
    ASSERT_NO_FATAL_FAILURE(start_as_alice(again, d.home()));
    EXPECT_EQ(again.run("book people"), "alice.|anna.|Work|Trash");
    EXPECT_EQ(again.run("book people/Work"), "ann.");
    quit(again);
}

}  // namespace
