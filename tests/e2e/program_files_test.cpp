// Two users, each running dornak, exchange a message, a file and a folder
// through the program's windows only: the three directory services run
// here as children; alice and bob log on through the logon dialog and
// find each other in the address book. Alice types a line into the chat
// window, where her tab for bob is open, and bob reads it in his chat
// window. Alice then sends a file from outside her folders by bob's "Send
// file" control (typing its path into the open dialog) and drags a folder
// tree onto the chat window; each goes to bob as an offer by message; bob
// clicks each offer's name in his chat window, which asks for it, and both
// arrive in his received files for alice with the same SHA-256 sums as
// hers; the file's "Options" link opens its options dialog. Both quit on
// SIGTERM with exit 0 after "cleanup complete".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/program_feed.h"
#include "tests/e2e/program_service.h"
#include "tests/e2e/program_steps.h"

namespace {

namespace fs = std::filesystem;

std::string shell(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "(popen)";
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    out += "exit " + std::to_string(pclose(p));
    return out;
}

// Each regular file under dir by its relative path, with its SHA-256 (the
// file layer's sidecars left out).
std::map<std::string, std::string> tree_sums(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    std::istringstream lines(shell("cd '" + dir.string() +
                                   "' && find . -type f ! -name \'.dk~i.*\' "
                                   "-print0 | xargs -0 -r sha256sum"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 67 || line.compare(0, 5, "exit ") == 0) continue;
        out[line.substr(66)] = line.substr(0, 64);
    }
    return out;
}

// The folder under data that keeps what peer sent ("files/<peer>"), or
// empty while there is none.
fs::path received_folder(const fs::path& data, const std::string& peer)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory() && it->path().filename() == peer && it->path().parent_path().filename() == "files")
            return it->path();
    return {};
}

void write_bytes(const fs::path& p, size_t n, unsigned seed)
{
    fs::create_directories(p.parent_path());
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    std::ofstream(p, std::ios::binary) << s;
}

// The chat window's line for a file offer of that type naming name.
const FeedLine* offer_line(const FeedDump& d, char type, const std::string& name)
{
    for (const FeedLine& f : d)
        if (f.size() == 9 && f[0] == "file" && f[2] == std::string(1, type) && f[8].find(name) != std::string::npos)
            return &f;
    return nullptr;
}

bool has_line(const FeedDump& d, const std::string& text)
{
    for (const FeedLine& f : d)
        if (f.size() == 2 && f[0] == "line" && f[1].find(text) != std::string::npos) return true;
    return false;
}

const FeedLine* tab_named(const FeedDump& d, const std::string& title)
{
    for (const FeedLine& f : d)
        if (f.size() == 8 && f[0] == "tab" && f[7] == title) return &f;
    return nullptr;
}

// The title of the chat window's current tab ("" when none).
std::string current_tab(const FeedDump& d)
{
    const FeedLine* cur = feed_find(d, {"current"});
    if (!cur || cur->size() != 2) return "";
    for (const FeedLine& f : d)
        if (f.size() == 8 && f[0] == "tab" && f[1] == (*cur)[1]) return f[7];
    return "";
}

// Bob asks for the offer by clicking its name in his chat window, and the
// line turns to the requesting text (or straight on to the open text).
void click_offer(FeedProgram& b, char type, const std::string& name)
{
    FeedDump chat;
    ASSERT_TRUE(b.wait_until([&] {
        chat = b.dump("Chat");
        const FeedLine* f = offer_line(chat, type, name);
        return f && (*f)[7] == "1";
    })) << "no offer of "
        << name << " in view\n"
        << dump_text(chat) << b.log_text();
    const FeedLine* f = offer_line(chat, type, name);
    ASSERT_NE(f, nullptr);
    // Offered ("Get ..."), or already asked for when the contact's setting
    // takes every file offered; a click then starts the connection again.
    EXPECT_TRUE((*f)[8].find("Get ") == 0 || (*f)[8].find("Requesting ") == 0) << (*f)[8];
    const std::string id = (*f)[1];
    ASSERT_TRUE(b.click_in("Chat", *f, 3));
    // The click landed on the item's name (not its Options link).
    EXPECT_TRUE(b.wait_log("com_chat_click_file " + id + " options 0 uname alice")) << b.log_text();
    EXPECT_TRUE(b.wait_until([&] {
        chat = b.dump("Chat");
        const FeedLine* now = offer_line(chat, type, name);
        return now &&
               ((*now)[8].find("Requesting ") != std::string::npos || (*now)[8].find("Open ") != std::string::npos);
    })) << dump_text(chat);
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits until the address book lists a row titled text: *row, in *book.
void wait_row(FeedProgram& p, const std::string& text, FeedDump* book, const FeedLine** row)
{
    ASSERT_TRUE(p.wait_until([&] {
        *book = p.dump("Address Book");
        *row = book_row(*book, text);
        return *row != nullptr;
    })) << dump_text(*book);
}

// Clicks the address book's row titled text in its name column until the
// program takes a single click there: a click soon after one on the same
// row is a double click, which acts on the row clicked before (and forgets
// it, so the next click is a single one again). The log's line for each
// click says which it was.
void single_click_row(FeedProgram& p, const std::string& text)
{
    for (int tries = 0; tries < 2; ++tries) {
        FeedDump book;
        const FeedLine* row = nullptr;
        ASSERT_NO_FATAL_FAILURE(wait_row(p, text, &book, &row));
        const size_t clicks = count_of(p.log_text(), "com_ab_click_entry ");
        const int v = (std::stoi((*row)[2]) + std::stoi((*row)[4])) / 2, h = std::stoi((*row)[3]) + 40;
        ASSERT_TRUE(p.ask("click\tAddress Book\t" + std::to_string(h) + "\t" + std::to_string(v) + "\t-"));
        std::string line;
        ASSERT_TRUE(p.wait_until([&] {
            const std::string log = p.log_text();
            if (count_of(log, "com_ab_click_entry ") <= clicks) return false;
            const size_t at = log.rfind("com_ab_click_entry "), nl = log.find('\n', at);
            if (nl == std::string::npos) return false;
            line = log.substr(at, nl - at);
            return true;
        })) << p.log_text();
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, " 0") == 0) return;
    }
    FAIL() << "no single click on " << text << "\n" << p.log_text();
}

// A click on who's name in the address book lists what can be done with
// the contact as rows under it; a click on the row titled control does it.
// A control that opens a dialog runs it inside the click, and the log is
// written only once the program's loop runs again: such a control is
// clicked once, and must lie on another row than who (so the click is a
// single one).
void contact_control(FeedProgram& p, const std::string& who, const std::string& control, bool opens_dialog = false)
{
    // A click in its input line first brings the address book to the front.
    const FeedDump book = p.dump("Address Book");
    const FeedLine* input = feed_find(book, {"input"});
    ASSERT_NE(input, nullptr) << dump_text(book);
    ASSERT_TRUE(p.click_in("Address Book", *input, 1));
    ASSERT_NO_FATAL_FAILURE(single_click_row(p, who));
    if (!opens_dialog) {
        const size_t acted = count_of(p.log_text(), "com_ab_ctrl_click");
        ASSERT_NO_FATAL_FAILURE(single_click_row(p, control));
        EXPECT_TRUE(p.wait_until([&] { return count_of(p.log_text(), "com_ab_ctrl_click") > acted; }))
            << p.log_text();
        return;
    }
    FeedDump rows;
    const FeedLine* row = nullptr;
    ASSERT_NO_FATAL_FAILURE(wait_row(p, control, &rows, &row));
    const FeedLine* contact = book_row(book, who);
    ASSERT_TRUE(contact && (*row)[1] != (*contact)[1]) << "a click there would be a double click";
    ASSERT_TRUE(p.click_in("Address Book", *row, 2));
}

TEST(ProgramFiles, AMessageAFileAndAFolderGoFromAliceToBobThroughTheirWindows)
{
    const fs::path base = scenario_folder("dk_program_files");
    ASSERT_FALSE(base.empty());
    ProgramService service;
    ASSERT_TRUE(service.up(base));

    // What alice sends lies outside her folders: an odd-length file of
    // some hundred KB and a nested folder of a few files.
    const fs::path outbox = base / "outbox";
    const fs::path file = outbox / "notes.bin", tree = outbox / "tree";
    write_bytes(file, 300001, 1);
    write_bytes(tree / "a.txt", 1000, 2);
    write_bytes(tree / "sub" / "b.bin", 77777, 3);
    write_bytes(tree / "sub" / "deep" / "c.dat", 4097, 4);
    write_bytes(tree / "sub2" / "d.bin", 1, 5);

    FeedProgram a, b;
    ASSERT_TRUE(a.start(base / "alice", program_free_udp_port()));
    ASSERT_TRUE(b.start(base / "bob", program_free_udp_port()));
    for (FeedProgram* p : {&a, &b})
        ASSERT_TRUE(p->wait_log("Input feed on descriptor")) << p->log_text();
    const std::string domain = service.domain();
    ASSERT_NO_FATAL_FAILURE(log_on(a, domain, "alice", "apw"));
    ASSERT_NO_FATAL_FAILURE(log_on(b, domain, "bob", "bpw"));
    for (FeedProgram* p : {&a, &b})
        ASSERT_TRUE(p->wait_log("CIM logon complete")) << p->log_text();
    ASSERT_NO_FATAL_FAILURE(find_each_other(a, "alice", b, "bob"));

    // Alice opens bob from his row's controls: her chat window gets a tab
    // for him, the one shown, and what she types there goes to him by
    // message.
    ASSERT_NO_FATAL_FAILURE(contact_control(a, "bob", "Open A/V"));
    FeedDump chat;
    ASSERT_TRUE(a.wait_until([&] {
        chat = a.dump("Chat");
        return current_tab(chat) == "bob";
    })) << dump_text(chat)
        << all_windows(a);
    // Keys go to the front window: a click in the input field first.
    const FeedLine* input = feed_find(chat, {"input"});
    ASSERT_NE(input, nullptr) << dump_text(chat);
    ASSERT_TRUE(a.click_in("Chat", *input, 1));
    const std::string hello = "hello bob, files follow";
    ASSERT_TRUE(a.ask("type\tChat\t" + hello));
    ASSERT_TRUE(a.ask("key\tChat\treturn\t-"));
    // Bob's window gets a tab for alice, marked; he clicks it to read her.
    const FeedLine* tab = nullptr;
    ASSERT_TRUE(b.wait_until([&] {
        chat = b.dump("Chat");
        tab = tab_named(chat, "alice");
        return tab != nullptr;
    })) << dump_text(chat)
        << b.log_text();
    ASSERT_TRUE(b.click_in("Chat", *tab, 2));
    EXPECT_TRUE(b.wait_until([&] {
        chat = b.dump("Chat");
        return current_tab(chat) == "alice" && has_line(chat, "alice: " + hello);
    })) << dump_text(chat);

    // The file goes by bob's "Send file" control in the address book, its
    // path typed into the open dialog; the folder (which that dialog does
    // not choose) is dragged onto alice's chat window. Bob clicks each
    // offer as it shows.
    for (const fs::path& item : {file, tree}) {
        const char type = item == file ? 'F' : 'D';
        if (type == 'F') {
            ASSERT_NO_FATAL_FAILURE(contact_control(a, "bob", "Send file", true));
            // The dialog comes up as the program takes the click, and takes
            // Return once it has read the folder typed into it, so the path
            // is typed again until alice's chat shows the offer.
            FeedDump shown;
            EXPECT_TRUE(a.wait_until([&] {
                shown = a.dump("Chat");
                if (offer_line(shown, type, item.filename().string())) return true;
                enter_in_file_dialog(a, item.string());
                return false;
            })) << dump_text(shown);
        } else {
            ASSERT_TRUE(a.ask("drop\tChat\t40\t60\t" + item.string())) << all_windows(a);
        }
        FeedDump sent;
        EXPECT_TRUE(a.wait_until([&] {
            sent = a.dump("Chat");
            return offer_line(sent, type, item.filename().string()) != nullptr;
        })) << "alice sees her offer\n"
            << dump_text(sent);
        ASSERT_NO_FATAL_FAILURE(click_offer(b, type, item.filename().string()));
    }

    // Bob keeps what alice sends in his account's "files/alice".
    const fs::path bob_data = base / "bob" / "data";
    fs::path got;
    std::map<std::string, std::string> want = tree_sums(outbox), have;
    ASSERT_EQ(want.size(), 5u) << "the sender's items";
    EXPECT_TRUE(b.wait_until([&] {
        got = received_folder(bob_data, "alice");
        have = got.empty() ? have : tree_sums(got);
        return have == want;
    })) << "sums differ\n"
        << shell("find '" + bob_data.string() + "' -ls") << b.log_text();
    EXPECT_TRUE(b.wait_until([&] {
        chat = b.dump("Chat");
        const FeedLine* f = offer_line(chat, 'F', "notes.bin");
        const FeedLine* d = offer_line(chat, 'D', "tree");
        return f && d && (*f)[8].find("Open file") != std::string::npos &&
               (*d)[8].find("Open folder") != std::string::npos;
    })) << "both lines show complete\n"
        << dump_text(chat);

    // The file's "Options" link opens its options dialog for the complete
    // file, which Cancel closes; the file is not opened.
    {
        const FeedLine* f = offer_line(chat, 'F', "notes.bin");
        ASSERT_NE(f, nullptr);
        const std::string id = (*f)[1];
        const FeedLine* link = feed_find(chat, {"options", id});
        ASSERT_TRUE(link && link->size() == 7 && (*link)[6] == "1") << dump_text(chat);
        ASSERT_TRUE(b.click_in("Chat", *link, 2));
        EXPECT_TRUE(b.wait_log("com_chat_click_file " + id + " options 1 uname alice")) << b.log_text();
        FeedDump options;
        ASSERT_TRUE(b.wait_until([&] {
            options = b.dump("File transfer options");
            return !options.empty();
        })) << all_windows(b);
        const FeedLine* said = feed_find(options, {"item", "4"});
        ASSERT_TRUE(said != nullptr) << dump_text(options);
        EXPECT_EQ(said->back().rfind("File is complete.", 0), 0u) << said->back();
        const FeedLine* cancel = feed_find(options, {"item", "3"});
        ASSERT_TRUE(cancel && cancel->back() == "Cancel") << dump_text(options);
        ASSERT_TRUE(b.click_in("File transfer options", *cancel, 3));
        EXPECT_TRUE(b.wait_until([&] { return b.dump("File transfer options").empty(); })) << all_windows(b);
        EXPECT_EQ(b.log_text().find("com_user_ft_message_click navigate"), std::string::npos) << "the file was opened";
    }

    for (FeedProgram* p : {&a, &b}) {
        EXPECT_EQ(p->quit(), 0) << p->stderr_text();
        const std::string log = p->log_text();
        EXPECT_NE(log.find("cleanup complete"), std::string::npos) << log;
        EXPECT_EQ(log.find("shutdown timeout"), std::string::npos) << log;
        for (const char* secret : {"apw", "bpw"})
            EXPECT_EQ(log.find(secret), std::string::npos) << "a password was logged";
    }
    if (!HasFailure()) fs::remove_all(base);
}

}  // namespace
