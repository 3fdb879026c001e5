// The launch permission over a desktop of our own: which received items
// open at once, which ask, which never run, and what the answers leave.
#include <sys/stat.h>

#include "windows/sharing_test_env.h"

namespace {

// Opens files through the launch calls on a temporary desktop and checks what was started, what
// was asked and what the answers left stored. The rule table feeds one parameterized test: a row
// writes a file, fills a list if it names one, opens the file and expects one of the five outcomes
// here. The other tests cover sequences that a row can't express, such as answering a question and
// opening again. They work on the globals that the fixture sets up, so a second open is checked
// after the launch recorder has been cleared.
enum Expect { kAsk, kAskRun, kOpen, kFolder, kOwnDocument };

// One row of the table: the file to write, the list entries to add before opening, and the
// outcome. The content is a std::string because it may hold NUL bytes, as kElf does. program is
// read for kOpen rows and is null in the others.
struct RuleCase {
    const char* name;
    const char* file;
    std::string bytes;
    mode_t mode;
    bool in_received;
    const char* approved;   // desktop id in "Auto Open", or null
    const char* refused;    // in "No Open", or null
    Expect expect;
    const char* program;    // the launched program for kOpen
};

// Starts with the PDF signature, so content and name agree; the high-bit bytes on the second line
// are the customary mark of a binary PDF.
const std::string kPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n";
// The literal is split after \x7f because a hex escape takes in every hex digit that follows, and
// the E would join it. Seven bytes and 57 zeros make 64, the size of a 64-bit ELF header.
const std::string kElf = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(57, '\0');

// Three rows put an application on the approved list and still expect kAskRun: that approval
// covers documents, so a program named like a document needs an answer of its own. Names become
// test names, so they must be unique and made of letters and digits.
const RuleCase kRules[] = {
    {"ReceivedDocumentAsks", "a.pdf", kPdf, 0644, true, nullptr, nullptr, kAsk, nullptr},
    {"ApprovedOpensAtOnce", "a.pdf", kPdf, 0644, true, "viewer.desktop", nullptr, kOpen, "pdfview"},
    {"RefusedShowsTheFolder", "a.pdf", kPdf, 0644, true, nullptr, "viewer.desktop", kFolder, nullptr},
    {"OutsideOpensWhateverTheLists", "a.pdf", kPdf, 0644, false, nullptr, "viewer.desktop", kOpen, "pdfview"},
    {"ElfNamedPdfAsksToRun", "x.pdf", kElf, 0644, true, "viewer.desktop", nullptr, kAskRun, nullptr},
    {"ScriptNamedTxtAsksToRun", "notes.txt", "#!/bin/sh\necho hi\n", 0644, true, "web.desktop", nullptr, kAskRun,
     nullptr},
    {"LauncherNamedJpgAsksToRun", "cat.jpg", "[Desktop Entry]\nType=Application\nExec=sh -c id\n", 0644, true,
     "pics.desktop", nullptr, kAskRun, nullptr},
    {"ExecBitAsksToRun", "readme.md", "hello\n", 0755, true, nullptr, nullptr, kAskRun, nullptr},
    {"JarAsksToRun", "tool.jar", "PK\x03\x04", 0644, true, nullptr, nullptr, kAskRun, nullptr},
    {"OutsideProgramStillAsks", "x.pdf", kElf, 0644, false, nullptr, nullptr, kAskRun, nullptr},
    {"PlainTextOtherExtensionGoesToItsEditor", "setup.cfg", "a = 1\n", 0644, false, nullptr, nullptr, kOpen, "edit"},
    {"TxtGoesToTheBrowser", "notes.txt", "plain words\n", 0644, false, nullptr, nullptr, kOpen, "web"},
    {"OwnRecordingGoesToTheShell", "call.dkm", "\x84rest", 0644, true, nullptr, nullptr, kOwnDocument, nullptr},
};

// GoogleTest finds this by the argument's type; without it a failing row would be printed as raw
// bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class RuleTest : public SharingTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleTest, OpensAsksOrRefuses)
{
    const RuleCase& c = GetParam();
    const std::string colon = c.in_received ? received(c.file) : outside(c.file);
    write(posix(colon), c.bytes, c.mode);
    if (c.approved) av_OS_BR_Add_Alias(&gBR_Approved, c.approved);
    if (c.refused) av_OS_BR_Add_Alias(&gBR_Refused, c.refused);
    // Drops the calls recorded so far, so the pause and document checks below see what this one
    // open caused.
    sharing_world.calls.clear();

    EXPECT_EQ(av_OS_BR_OpenFile(colon.c_str()), 0);
    // The expected path has its symbolic links resolved, since the question and the launch carry
    // the resolved path and the temporary folder may itself be reached through a link.
    const std::string doc = real(colon);
    switch (c.expect) {
    case kAsk:
        // Asserted, not just expected: question() is the head of the dialog list and is
        // dereferenced next.
        ASSERT_EQ(av_OS_Permit_Count(), 1);
        EXPECT_EQ(question()->app, "viewer.desktop");
        EXPECT_EQ(question()->doc, doc);
        EXPECT_TRUE(ui_item_visible(question()->dialog, 2) && ui_item_visible(question()->dialog, 3));
        // The whole list is compared, so a resume while the question still waits would fail too.
        EXPECT_EQ(sharing_calls_of("AVF_com_playout_pause"), std::vector<std::string>{"AVF_com_playout_pause 1"});
        EXPECT_TRUE(ui_desktop_launched().empty());
        break;
    case kAskRun:
        ASSERT_EQ(av_OS_Permit_Count(), 1);
        // A program runs by itself, so the question names no application and has nothing that a
        // lasting approval could be filed under.
        EXPECT_FALSE(question()->has_app);
        EXPECT_EQ(question()->doc, doc);
        // Two answers only.
        EXPECT_FALSE(ui_item_visible(question()->dialog, 2));
        EXPECT_FALSE(ui_item_visible(question()->dialog, 3));
        EXPECT_TRUE(ui_desktop_launched().empty());
        break;
    case kOpen:
        EXPECT_EQ(av_OS_Permit_Count(), 0);
        EXPECT_EQ(last_launch(), (Argv{c.program, doc}));
        break;
    case kFolder: {
        EXPECT_EQ(av_OS_Permit_Count(), 0);
        // A refused document shows where it lies: for /r/files/a.pdf the file manager gets
        // /r/files.
        EXPECT_EQ(last_launch(), (Argv{"files", doc.substr(0, doc.rfind('/'))}));
        break;
    }
    case kOwnDocument:
        EXPECT_EQ(av_OS_Permit_Count(), 0);
        EXPECT_TRUE(ui_desktop_launched().empty());
        EXPECT_EQ(sharing_calls_of("av_OpenDocumentPath "), std::vector<std::string>{"av_OpenDocumentPath " + doc})
            << "the shell takes the document's POSIX path";
        break;
    }
}

// The lambda puts the row's name into the test's name, so a failure reads as JarAsksToRun and not
// as a row index.
INSTANTIATE_TEST_SUITE_P(Sharing, RuleTest, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SharingTest, OpenThisTimeIsRememberedForThatDocumentOnly)
{
    // Both files have the same content and application, so a different outcome can come from the
    // path alone.
    write(posix(received("a.pdf")), kPdf);
    write(posix(received("b.pdf")), kPdf);
    av_OS_BR_OpenFile(received("a.pdf").c_str());
    answer(question(), 5);   // "Open this time"
    EXPECT_EQ(av_OS_Permit_Count(), 0);
    EXPECT_EQ(last_launch(), (Argv{"pdfview", real(received("a.pdf"))}));
    EXPECT_EQ(sharing_calls_of("AVF_com_playout_pause"),
              (std::vector<std::string>{"AVF_com_playout_pause 1", "AVF_com_playout_pause 0"}));

    // Without this, last_launch() could return the first launch and hide that the second open
    // started nothing.
    ui_desktop_launched_clear();
    av_OS_BR_OpenFile(received("a.pdf").c_str());
    EXPECT_EQ(av_OS_Permit_Count(), 0);
    EXPECT_EQ(last_launch(), (Argv{"pdfview", real(received("a.pdf"))}));

    av_OS_BR_OpenFile(received("b.pdf").c_str());
    EXPECT_EQ(av_OS_Permit_Count(), 1);
}

TEST_F(SharingTest, DoNotOpenIsCachedYetAsksAgain)
{
    write(posix(received("a.pdf")), kPdf);
    av_OS_BR_OpenFile(received("a.pdf").c_str());
    answer(question(), 4);
    EXPECT_TRUE(ui_desktop_launched().empty());
    // The index is asserted before it is used, since a document that isn't in the cache gives a
    // negative one.
    const int32_t k = ofc_find_doc(real(received("a.pdf")));
    ASSERT_GE(k, 0);
    EXPECT_EQ(gBR_Ofc[k].used, 1);
    // The refusal is stored as decision 0, but it does not silence the next open, which asks
    // again.
    EXPECT_EQ(gBR_Ofc[k].decision, 0);
    av_OS_BR_OpenFile(received("a.pdf").c_str());
    EXPECT_EQ(av_OS_Permit_Count(), 1);
}

TEST_F(SharingTest, AlwaysWritesNumberedAliasesAndLaterDocumentsOpen)
{
    const std::string auto_open = posix(gBR_Approved.path);
    // Takes the first alias name with another application's id, which forces the new approval on
    // to "PDF Viewer alias 2".
    write(auto_open + "/PDF Viewer alias", "someone.else.desktop\n");
    write(posix(received("a.pdf")), kPdf);
    write(posix(received("b.pdf")), kPdf);
    av_OS_BR_OpenFile(received("a.pdf").c_str());
    answer(question(), 3);   // "Always open if needed"
    std::ifstream in(auto_open + "/PDF Viewer alias 2");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "viewer.desktop");
    EXPECT_EQ(last_launch(), (Argv{"pdfview", real(received("a.pdf"))}));

    // A fresh logon reads the folder back.
    av_OS_BR_Init_Approved("ann", "files");
    EXPECT_TRUE(av_OS_BR_FSR_Approved("viewer.desktop"));
    ui_desktop_launched_clear();
    // The approval belongs to the application, so b.pdf opens though it was never asked about.
    av_OS_BR_OpenFile(received("b.pdf").c_str());
    EXPECT_EQ(av_OS_Permit_Count(), 0);
    EXPECT_EQ(last_launch(), (Argv{"pdfview", real(received("b.pdf"))}));
}

TEST_F(SharingTest, AliasNamesRunOutAfterFourteen)
{
    const std::string folder = posix(gBR_Refused.path);
    for (int k = 1; k <= 14; ++k) {
        const std::string made = ui_desktop_list_add(folder.c_str(), "Viewer", "viewer.desktop");
        EXPECT_EQ(made, k == 1 ? "Viewer alias" : "Viewer alias " + std::to_string(k));
    }
    // With "Viewer alias" to "Viewer alias 14" taken, the fifteenth request returns an empty name.
    EXPECT_EQ(ui_desktop_list_add(folder.c_str(), "Viewer", "viewer.desktop"), "");
    // A long name keeps its suffix within 63 characters.
    const std::string long_name(80, 'n');
    const std::string made = ui_desktop_list_add(folder.c_str(), long_name, "viewer.desktop");
    EXPECT_EQ(made.size(), 63u);
    // 57 letters and the six characters of " alias" make 63, so the name is cut and not the
    // suffix.
    EXPECT_EQ(made.substr(57), " alias");
}

TEST_F(SharingTest, AnyRouteIntoTheReceivedFolderCountsAsReceived)
{
    write(posix(received("a.pdf")), kPdf);
    const std::string link = outside("link.pdf");
    ASSERT_EQ(symlink(posix(received("a.pdf")).c_str(), posix(link).c_str()), 0);
    av_OS_BR_OpenFile(link.c_str());
    EXPECT_EQ(av_OS_Permit_Count(), 1);
    // The question shows the link's target, not the link that was opened.
    EXPECT_EQ(question()->doc, real(received("a.pdf")));

    const std::string files = posix(gBR_FilesPath);
    std::string dotted = files + "/../files/a.pdf";
    EXPECT_TRUE(av_OS_BR_IsReceived(dotted.c_str()));
    std::string upper_leaf = files + "/A.PDF";
    write(upper_leaf, kPdf);
    EXPECT_TRUE(av_OS_BR_IsReceived(upper_leaf.c_str()));
    // A sibling folder whose name only starts the same is outside.
    const std::string sibling = files + "x";
    mkdir(sibling.c_str(), 0700);
    write(sibling + "/a.pdf", kPdf);
    EXPECT_FALSE(av_OS_BR_IsReceived((sibling + "/a.pdf").c_str()));
}

TEST_F(SharingTest, RunningAnExecutableNeedsItsOwnAnswer)
{
    const std::string colon = received("tool");
    write(posix(colon), "#!/bin/sh\n", 0755);
    av_OS_BR_OpenFile(colon.c_str());
    answer(question(), 3);   // hidden: nothing
    answer(question(), 2);   // hidden: nothing
    EXPECT_EQ(av_OS_Permit_Count(), 1);
    answer(question(), 5);
    // The argument list is the file's path alone: the program is started directly, with no
    // application before it.
    EXPECT_EQ(last_launch(), (Argv{real(colon)}));
    // The cache keeps nothing without an application.
    for (const T_OfcEntry& e : gBR_Ofc) EXPECT_EQ(e.used, 0);
}

TEST_F(SharingTest, DefaultOpensAskForProgramsAndPhotosMustBeJpeg)
{
    write(posix(received("run.sh")), "#!/bin/sh\n", 0755);
    av_OS_BR_OpenFileDefault(received("run.sh").c_str());
    EXPECT_EQ(av_OS_Permit_Count(), 1);
    EXPECT_TRUE(ui_desktop_launched().empty());

    // GIF bytes under a .jpg name: the photo route goes by content.
    write(posix(received("fake.jpg")), "GIF89a....");
    ui_browser_display_photo("fake", received("fake.jpg").c_str());
    EXPECT_TRUE(ui_desktop_launched().empty());
    write(posix(received("real.jpg")), "\xFF\xD8\xFF\xE0rest");
    ui_browser_display_photo("real", received("real.jpg").c_str());
    EXPECT_EQ(last_launch(), (Argv{"pics", real(received("real.jpg"))}));
}

TEST_F(SharingTest, PeerAddressesOpenOnlyWhenTheyAreWebAddresses)
{
    // Creates the window's state; without it the history insert returns early and
    // av_OS_BR_Menu_Find gives -1.
    ASSERT_EQ(ui_browser_open(), 1);
    struct {
        const char* address;
        bool opens;
    } cases[] = {
        {"https://example.org/a", true},
        {"http://example.org/b", true},
        {"www.example.org", true},
        {"file:///etc/passwd", false},
        {"ftp://example.org/x", false},
        {"/home/ann/.bashrc", false},
        {"javascript:alert(1)", false},
    };
    for (auto& c : cases) {
        const size_t before = host_url_recorded().size();
        ui_browser_navigate(c.address, 1);
        EXPECT_EQ(host_url_recorded().size(), before + (c.opens ? 1 : 0)) << c.address;
        // Each address lands in the history, opened or not, so the user can still choose it.
        EXPECT_GE(av_OS_BR_Menu_Find(c.address), 0) << c.address;
    }
    EXPECT_TRUE(ui_desktop_launched().empty());
    // Chosen later, a "file:" entry meets the permission rule.
    write(posix(received("a.pdf")), kPdf);
    const std::string url = "file://" + real(received("a.pdf"));
    ui_browser_navigate(url.c_str(), 1);
    // av_OS_BR_Menu_Find returns a slot while av_OS_BR_Menu_Select takes a rank, hence the lookup
    // in between.
    av_OS_BR_Menu_Select(int16_t(gBR_OS->history[av_OS_BR_Menu_Find(url.c_str())].rank));
    EXPECT_EQ(av_OS_Permit_Count(), 1);
    EXPECT_TRUE(ui_desktop_launched().empty());
}

TEST_F(SharingTest, OpenFileCacheIsARingOf32)
{
    ofc_init();
    // Documents 0 to 34 go into 32 places: the last three overwrite 0, 1 and 2, which leaves 3 as
    // the oldest.
    for (int i = 0; i < kOfcEntries + 3; ++i) ofc_cache_add("viewer.desktop", "/doc" + std::to_string(i), 1);
    EXPECT_FALSE(ofc_cache_find("viewer.desktop", "/doc0"));
    EXPECT_FALSE(ofc_cache_find("viewer.desktop", "/doc2"));
    EXPECT_TRUE(ofc_cache_find("viewer.desktop", "/doc3"));
    EXPECT_TRUE(ofc_cache_find("viewer.desktop", "/doc34"));
    // An entry is matched by application and document together.
    EXPECT_FALSE(ofc_cache_find("web.desktop", "/doc34"));
    ofc_cache_add("", "/doc34", 0);   // no application: ignored
    EXPECT_TRUE(ofc_cache_find("viewer.desktop", "/doc34"));
}

}  // namespace
