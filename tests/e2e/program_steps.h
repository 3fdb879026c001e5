// Steps a user takes in the program's windows, shared by the end-to-end
// scenarios that drive dornak through its input feed: reading out windows
// for a failure's message, logging on through the logon dialog, and
// finding a row of the address book.
#pragma once
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/program_feed.h"

inline std::string dump_text(const FeedDump& d)
{
    std::string s;
    for (const FeedLine& f : d) {
        for (size_t i = 0; i < f.size(); ++i) s += (i ? " | " : "") + f[i];
        s += "\n";
    }
    return s;
}

inline std::string all_windows(FeedProgram& p)
{
    std::string s;
    for (const std::string& t : p.window_titles()) s += "[" + t + "]\n" + dump_text(p.dump(t));
    return s;
}

// Logs on as a first-time user does: the new-account offer is cancelled
// with Escape, then the logon dialog's fields are clicked and typed into
// (the domain's default text erased first) and Return submits.
inline void log_on(FeedProgram& p, const std::string& domain, const std::string& user, const std::string& pass)
{
    // The message window is in front: a click brings each dialog forward.
    const FeedDump offer = p.dump("New Account");
    const FeedLine* label = feed_find(offer, {"item", "4"});
    ASSERT_NE(label, nullptr) << all_windows(p);
    ASSERT_TRUE(p.click_in("New Account", *label, 3));
    ASSERT_TRUE(p.ask("key\tNew Account\tescape\t-")) << all_windows(p);
    ASSERT_EQ(p.dump("New Account"), FeedDump{}) << "Escape cancels the new account";
    const FeedDump logon = p.dump("Logon");
    const FeedLine* domain_label = feed_find(logon, {"item", "12"});
    const FeedLine* field = feed_find(logon, {"item", "3"});
    const FeedLine* user_field = feed_find(logon, {"item", "5"});
    const FeedLine* pass_field = feed_find(logon, {"item", "7"});
    ASSERT_TRUE(domain_label && field && user_field && pass_field) << all_windows(p);
    ASSERT_TRUE(p.click_in("Logon", *domain_label, 3));
    // At the field's right end, so the caret follows the default text.
    const int v = (std::stoi((*field)[3]) + std::stoi((*field)[5])) / 2, h = std::stoi((*field)[6]) - 3;
    ASSERT_TRUE(p.ask("click\tLogon\t" + std::to_string(h) + "\t" + std::to_string(v) + "\t-"));
    for (size_t i = 0; i < field->back().size(); ++i) ASSERT_TRUE(p.ask("key\tLogon\tbackspace\t-"));
    ASSERT_TRUE(p.ask("type\tLogon\t" + domain));
    ASSERT_TRUE(p.click_in("Logon", *user_field, 3));
    ASSERT_TRUE(p.ask("type\tLogon\t" + user));
    ASSERT_TRUE(p.click_in("Logon", *pass_field, 3));
    ASSERT_TRUE(p.ask("type\tLogon\t" + pass));
    const FeedDump typed = p.dump("Logon");
    ASSERT_TRUE(feed_find(typed, {"item", "3"}) && feed_find(typed, {"item", "5"}) && feed_find(typed, {"item", "7"}))
        << all_windows(p);
    EXPECT_EQ(feed_find(typed, {"item", "3"})->back(), domain);
    EXPECT_EQ(feed_find(typed, {"item", "5"})->back(), user);
    EXPECT_EQ(feed_find(typed, {"item", "7"})->back(), std::string(pass.size(), '*')) << "the password is not shown";
    ASSERT_TRUE(p.ask("key\tLogon\treturn\t-"));
}

// A row of the address book's list naming who, or null.
inline const FeedLine* book_row(const FeedDump& d, const std::string& who)
{
    for (const FeedLine& f : d)
        if (f.size() >= 8 && f[0] == "row" && f[7] == who) return &f;
    return nullptr;
}

// The first listed row of the address book whose title starts with text,
// or null.
inline const FeedLine* row_starting(const FeedDump& d, const std::string& text)
{
    for (const FeedLine& f : d)
        if (f.size() >= 8 && f[0] == "row" && f[7].rfind(text, 0) == 0) return &f;
    return nullptr;
}

// Types who into the address book's input line and presses Return, which
// adds the contact and opens it; returns once its address is looked up and
// the presence list sent again with it.
inline void add_contact(FeedProgram& p, const std::string& who)
{
    const FeedDump book = p.dump("Address Book");
    const FeedLine* input = feed_find(book, {"input"});
    ASSERT_NE(input, nullptr) << all_windows(p);
    ASSERT_TRUE(p.click_in("Address Book", *input, 1));
    ASSERT_TRUE(p.ask("type\tAddress Book\t" + who));
    ASSERT_TRUE(p.ask("key\tAddress Book\treturn\t-"));
    ASSERT_TRUE(p.wait_until([&] {
        const std::string log = p.log_text();
        const size_t opened = log.find("com_open_user " + who);
        return opened != std::string::npos && log.find("cim_query_notify_complete", opened) != std::string::npos;
    })) << p.log_text();
}

// Answers the desktop's open or save dialog as a user does: what its name
// field holds erased, the path typed, Return. False when no such dialog is
// up or it closed under the typing.
inline bool enter_in_file_dialog(FeedProgram& p, const std::string& path, std::string* title = nullptr)
{
    std::vector<std::string> lines;
    if (!p.ask("filedialog", &lines) || lines.size() != 1) return false;
    const FeedLine f = feed_split(lines[0]);
    if (f.size() != 3) return false;
    if (title) *title = f[1];
    for (size_t i = 0; i < f[2].size(); ++i)
        if (!p.ask("filekey\tbackspace")) return false;
    return p.ask("filetype\t" + path) && p.ask("filekey\treturn");
}

// Two logged-on users add each other and wait until each shows the other
// online in the address book. The second adds the first before the first
// adds the second, so the first one's announcement finds the second
// knowing them.
inline void find_each_other(FeedProgram& first, const std::string& first_name, FeedProgram& second,
                            const std::string& second_name)
{
    struct Pair {
        FeedProgram* p;
        const std::string& other;
    } pairs[] = {{&second, first_name}, {&first, second_name}};
    for (const Pair& x : pairs) ASSERT_NO_FATAL_FAILURE(add_contact(*x.p, x.other));
    for (const Pair& x : pairs) {
        FeedDump seen;
        ASSERT_TRUE(x.p->wait_until([&] {
            seen = x.p->dump("Address Book");
            const FeedLine* row = book_row(seen, x.other);
            return row && (*row)[6] == "1";
        })) << x.other << " online?\n" << dump_text(seen);
    }
}

// Quits the program with SIGTERM, which must end it with exit 0 after
// "cleanup complete", within the quit's bound, with every network buffer
// back, and none of the passwords in the log.
inline void quit_cleanly(FeedProgram& p, const std::vector<std::string>& passwords)
{
    EXPECT_EQ(p.quit(), 0) << p.stderr_text();
    const std::string log = p.log_text();
    EXPECT_NE(log.find("cleanup complete"), std::string::npos) << log;
    EXPECT_EQ(log.find("shutdown timeout"), std::string::npos) << log;
    EXPECT_NE(log.find("Network stopped, every buffer back"), std::string::npos) << log;
    for (const std::string& secret : passwords) EXPECT_EQ(log.find(secret), std::string::npos) << "a password was logged";
}

// A fresh folder for one scenario's files under the temporary folder, its
// name led by lead; the loopback subnets the scenario's services take are
// drawn from a seed of this process. Empty when none could be made.
inline std::filesystem::path scenario_folder(const std::string& lead)
{
    srand(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
    std::string tmpl = (std::filesystem::temp_directory_path() / (lead + "_XXXXXX")).string();
    return mkdtemp(tmpl.data()) ? std::filesystem::path(tmpl) : std::filesystem::path();
}
