// Screen sharing between two client drivers on our own presence server
// (tests/e2e/presence_drivers.h), and screen picture files read by Python.
// Alice shares a synthetic 1,024 x 768 screen that changes a few percent per
// frame; Bob watches, and his picture follows hers with every top bit
// cleared, through a size change and a restart after he drops his decoders.
// The statements Bob received are replayed with Python's zlib
// (screen_stream_check.py): every update ends in a sync flush and inflates,
// continuing its stream, to exactly the blocks its map marks. A picture file
// of a 100 x 50 capture is read and rendered by Python (pix_file_check.py),
// and its swapped and hostile variants are opened again. Every wait is for
// a line of a child, with a failure bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/presence_drivers.h"

namespace {

// The output line of a command run through the shell, "" when none.
std::string run_line(const std::string& command)
{
    std::string line;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        if (fgets(buf, sizeof buf, p)) line = buf;
        pclose(p);
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

std::string picture_line(int width, int height, const std::string& sha)
{
    return "event screen-picture " + std::to_string(width) + " " + std::to_string(height) + " " + sha;
}

// The last picture line of a driver.
std::string last_picture(const Driver& d)
{
    std::string last;
    for (const std::string& l : d.lines())
        if (l.rfind("event screen-picture ", 0) == 0) last = l;
    return last;
}

TEST(ScreenDriver, BobsPictureFollowsAlicesScreenAndHisUpdatesInflateInPython)
{
    Deployment w;
    std::unique_ptr<Driver> a, b;
    ASSERT_TRUE(both_on(w, &a, &b));
    call_and_accept(*a, *b);
    const std::string saved = b->home() + "/screen-updates.bin";
    EXPECT_EQ(b->run("screen-save " + saved), "1");

    EXPECT_EQ(a->run("share on"), "1");
    std::string sha = a->run("frame 1024 768 7");
    ASSERT_EQ(sha.size(), 64u) << sha;
    EXPECT_EQ(b->run("screen-watch alice"), "1");
    EXPECT_EQ(b->wait_for(picture_line(1024, 768, sha)), picture_line(1024, 768, sha)) << b->log();

    // Frames that change a few percent of their blocks.
    for (int i = 0; i < 4; i++) {
        sha = a->run("change 3");
        EXPECT_EQ(b->wait_for(picture_line(1024, 768, sha)), picture_line(1024, 768, sha)) << "frame " << i;
    }
    // A new size: a new encoder id and a fresh stream with every block.
    sha = a->run("frame 800 600 11");
    EXPECT_EQ(b->wait_for(picture_line(800, 600, sha)), picture_line(800, 600, sha)) << b->log();
    sha = a->run("change 5");
    EXPECT_EQ(b->wait_for(picture_line(800, 600, sha)), picture_line(800, 600, sha));
    // Bob drops his decoder: Alice's next update finds none, is answered
    // SYNC, and she starts a new stream.
    EXPECT_EQ(b->run("screen-reset"), "1");
    sha = a->run("change 4");
    EXPECT_EQ(b->wait_for(picture_line(800, 600, sha)), picture_line(800, 600, sha)) << b->log();
    EXPECT_EQ(b->run("screen-save off"), "1");

    std::istringstream check(run_line("python3 " SCREEN_STREAM_CHECK " " + saved));
    std::string verdict, width, height, python_sha;
    int updates = 0, blocks = 0;
    check >> verdict >> updates >> blocks >> width >> height >> python_sha;
    ASSERT_EQ(verdict, "ok") << check.str();
    EXPECT_GE(updates, 8);   // every picture above
    EXPECT_GT(blocks, 128 * 96 + 2 * 100 * 75) << "three full pictures and the changes";
    EXPECT_EQ(width + " " + height, "800 600");
    EXPECT_EQ(python_sha, sha) << "Python's picture is Alice's screen";
    EXPECT_EQ(last_picture(*b), picture_line(800, 600, sha));
    quit(a);
    quit(b);
}

TEST(ScreenDriver, APictureFileReadsInPythonAndItsVariantsOpenAsTheyShould)
{
    Deployment w;
    ASSERT_TRUE(w.up());
    std::unique_ptr<Driver> a = w.logged_on(4, "alice", "apw");
    EXPECT_EQ(a->run("frame 100 50 3").size(), 64u);
    const std::string snap = a->run("snap");
    const std::string source_sha = snap.substr(0, snap.find(' '));
    ASSERT_EQ(source_sha.size(), 64u) << snap;
    const std::string path = snap.substr(65);
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string verdict =
        run_line("python3 " PIX_FILE_CHECK " '" + path + "' " + source_sha + " '" + folder + "'");
    EXPECT_EQ(verdict.substr(0, 16), "ok 100 50 10000 ") << verdict;

    // The file as written, and the same picture little-endian (0x90), show
    // the captured pixels unchanged.
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const std::string& file : {name, std::string("swapped.dkm")}) {
        EXPECT_EQ(a->run("pix-open " + file), "0") << file;
        EXPECT_EQ(last_picture(*a), picture_line(100, 50, source_sha)) << file;
    }
    // Hostile headers show nothing.
    const size_t shown = a->lines().size();
    for (const char* file : {"narrow.dkm", "long.dkm", "huge.dkm"}) EXPECT_NE(a->run(std::string("pix-open ") + file), "0") << file;
    for (size_t i = shown; i < a->lines().size(); i++)
        EXPECT_NE(a->lines()[i].rfind("event screen-picture ", 0), 0u) << a->lines()[i];
    quit(a);
}

}  // namespace
