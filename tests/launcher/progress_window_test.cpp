// The progress window against the scripted window stand-ins and a scripted clock: nothing
// during the first second, then the window with its caption, its bar and a Cancel button; the
// bar's fill following the engine's byte count past its 32-bit wraps; every way to cancel and
// what does not cancel; runs without a window when it cannot be made; and whole extraction
// runs that the window watches and that a cancel stops with status 22.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "launcher/progress_window.h"
#include "platform/posix_shared.h"
#include "platform/posix_window_script.h"
#include "sfxeng/engine.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"
#include "tests/support/test_engine.h"

namespace {

constexpr uint32_t Start = 5000;
constexpr uint32_t Shown = Start + 1001;  // the first tick at which the window may appear
constexpr uint64_t GiB = 1ull << 30;

class ProgressWindow : public testing::Test {
 protected:
  void SetUp() override {
    ScriptWindowReset();
    EngineStartup(Engine);
  }
  void TearDown() override {
    ProgressWindowEnd();
    EngineFinalise(Engine);
    ScriptWindowReset();
  }

  void Begin(uint64_t total, const char* title = "big-setup", uint32_t at = Start) {
    ScriptSetTicks(at);
    Engine.Run.BytesProcessed = 0;
    title_ = PosixWideFromUtf8(title);
    ProgressWindowBegin(title_.c_str(), total);
  }
  // One call of the progress procedure at tick `at`, with the engine's count at `bytes`.
  bool Step(uint32_t at, uint64_t bytes = 0) {
    ScriptSetTicks(at);
    Engine.Run.BytesProcessed = static_cast<int32_t>(static_cast<uint32_t>(bytes));
    return ProgressWindowStep(static_cast<uint32_t>(Engine.Run.BytesProcessed));
  }

  // The live top-level window and its button.
  static const TScriptWindow* Frame() {
    for (const TScriptWindow& w : ScriptWindows()) {
      if (w.Alive && w.Parent == nullptr) return &w;
    }
    return nullptr;
  }
  static const TScriptWindow* Button() { return ScriptFindWindow("button"); }
  static const TScriptWindow* Line() { return ScriptFindWindow("static"); }
  std::u16string title_;  // the window keeps pointing at it
  static bool AnyWindowAlive() {
    for (const TScriptWindow& w : ScriptWindows()) {
      if (w.Alive) return true;
    }
    return false;
  }

  // The bar as the window last painted it: its edge, and the fills of the part done and of
  // the rest.
  struct TBar {
    int Edges = 0;
    TScriptDraw Edge{};
    std::vector<TScriptDraw> Fills;
    LONG InsideWidth() const { return Edge.Inside.right - Edge.Inside.left; }
  };
  static TBar PaintedBar(const TScriptWindow& frame) {
    TBar bar;
    for (const TScriptDraw& d : frame.LastPaint) {
      if (d.Edge) {
        ++bar.Edges;
        bar.Edge = d;
      } else {
        bar.Fills.push_back(d);
      }
    }
    return bar;
  }
  // The part of the bar filled in the selection colour. The two fills must cover the inside
  // of the edge exactly, the done part from the left.
  static double Filled() {
    const TScriptWindow* frame = Frame();
    if (frame == nullptr) {
      ADD_FAILURE() << "no window";
      return -1;
    }
    TBar bar = PaintedBar(*frame);
    EXPECT_EQ(bar.Edges, 1);
    if (bar.Fills.size() != 2) {
      ADD_FAILURE() << bar.Fills.size() << " fills";
      return -1;
    }
    const RECT& inside = bar.Edge.Inside;
    const RECT& done = bar.Fills[0].Rect;
    const RECT& rest = bar.Fills[1].Rect;
    EXPECT_EQ(bar.Fills[0].Brush, GetSysColorBrush(COLOR_HIGHLIGHT));
    EXPECT_EQ(bar.Fills[1].Brush, GetSysColorBrush(COLOR_WINDOW));
    for (const RECT& r : {done, rest}) {
      EXPECT_EQ(r.top, inside.top);
      EXPECT_EQ(r.bottom, inside.bottom);
    }
    EXPECT_EQ(done.left, inside.left);
    EXPECT_EQ(done.right, rest.left);
    EXPECT_EQ(rest.right, inside.right);
    EXPECT_LE(done.left, done.right);
    EXPECT_LE(rest.left, rest.right);
    return static_cast<double>(done.right - done.left) / bar.InsideWidth();
  }
  // One pixel of the bar's inside, as a part of its width: the fill is rounded to pixels.
  static double Pixel() {
    const TScriptWindow* frame = Frame();
    return frame == nullptr ? 1 : 0.5 / PaintedBar(*frame).InsideWidth() + 1e-9;
  }
};

TEST_F(ProgressWindow, ShowsNothingUntilMoreThanOneSecondHasPassed) {
  struct Case {
    uint32_t Begin, At;
    bool Shown;
  } cases[] = {
      {Start, Start + 201, false},
      {Start, Start + 1000, false},
      {Start, Start + 1001, true},
      // The tick counter wraps after 49.7 days.
      {0xFFFFFE00u, 0x000001E8u, false},
      {0xFFFFFE00u, 0x000001E9u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Begin << " -> " << c.At);
    ScriptWindowReset();
    Begin(1000000, "pkg.exe", c.Begin);
    EXPECT_TRUE(Step(c.At, 400000));
    EXPECT_EQ(Frame() != nullptr, c.Shown);
    EXPECT_EQ(ScriptWindowCreations() > 0, c.Shown) << "nothing is even made before the second is over";
    EXPECT_EQ(ScriptPeeks() > 0, c.Shown) << "no message loop without a window";
    ProgressWindowEnd();
  }
}

TEST_F(ProgressWindow, AppearsWithTheCaptionTheBarAndACancelButtonThatHasTheFocus) {
  Begin(10000000);
  EXPECT_TRUE(Step(Start + 600, 1000000));
  ASSERT_TRUE(Step(Shown, 2500000));

  const TScriptWindow* frame = Frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Text, "big-setup");
  EXPECT_TRUE(frame->Visible);
  EXPECT_TRUE(frame->Style & WS_CAPTION);
  EXPECT_TRUE(frame->Style & WS_SYSMENU) << "a close box";
  EXPECT_EQ(frame->Paints, 1) << "painted once, before the step returned";

  // The bar: a sunken edge, a quarter of it filled in the selection colour.
  TBar bar = PaintedBar(*frame);
  EXPECT_EQ(bar.Edge.EdgeKind, static_cast<UINT>(EDGE_SUNKEN));
  EXPECT_EQ(bar.Edge.Flags, static_cast<UINT>(BF_RECT | BF_ADJUST));
  EXPECT_NEAR(Filled(), 0.25, Pixel());

  const TScriptWindow* button = Button();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->Parent, frame->Handle);
  EXPECT_EQ(button->Text, "Cancel");
  EXPECT_EQ(button->Id, IDCANCEL);
  EXPECT_TRUE(button->Visible);
  EXPECT_NE(button->Font, nullptr);
  EXPECT_EQ(ScriptFocus(), button->Handle) << "Space, Enter and Escape reach the button";

  // Bar and button lie inside the window, below its caption, the bar above the button.
  RECT barRect = bar.Edge.Rect;
  RECT buttonRect = {button->X, button->Y, button->X + button->Width, button->Y + button->Height};
  for (const RECT& r : {barRect, buttonRect}) {
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, frame->Width - 8);
    EXPECT_LE(r.bottom, frame->Height - 30);
  }
  EXPECT_LE(barRect.bottom, buttonRect.top);
  // Centred on the screen.
  EXPECT_EQ(frame->X, (1024 - frame->Width) / 2);
  EXPECT_EQ(frame->Y, (768 - frame->Height) / 2);
}

// The caption is the package's title, and a line above the bar says what happens and how far
// it got, in any script: "Unpacking TITLE… N%", set again only when the percentage changes.
TEST_F(ProgressWindow, CaptionIsTheTitleAndALineAboveTheBarSaysHowFar) {
  struct Case {
    const char* Title;
    uint64_t Total, Done;
    const char* Line;
  } cases[] = {
      {"Zebra Tool", 200, 50, "Unpacking Zebra Tool\u2026 25%"},
      {"\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430", 3, 2,
       "Unpacking \u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430\u2026 67%"},
      {"\u30BC\u30D6\u30E9", 100, 0, "Unpacking \u30BC\u30D6\u30E9\u2026 0%"},
      {"setup-2.1", 0, 0, "Unpacking setup-2.1\u2026 0%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    ScriptWindowReset();
    Begin(c.Total, c.Title);
    ASSERT_TRUE(Step(Shown, c.Done));
    ASSERT_NE(Frame(), nullptr);
    EXPECT_EQ(Frame()->Text, c.Title);
    const TScriptWindow* line = Line();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Parent, Frame()->Handle);
    EXPECT_TRUE(line->Visible);
    EXPECT_EQ(line->Text, c.Line);
    // Above the bar, inside the window.
    EXPECT_LE(line->Y + line->Height, PaintedBar(*Frame()).Edge.Rect.top);
    EXPECT_GE(line->Y, 0);
    ProgressWindowEnd();
  }
  ScriptWindowReset();
  Begin(1000, "Zebra Tool");
  ASSERT_TRUE(Step(Shown, 100));
  ASSERT_TRUE(Step(Shown + 200, 999));
  EXPECT_EQ(Line()->Text, "Unpacking Zebra Tool\u2026 100%");
  ASSERT_TRUE(Step(Shown + 400, 1000));
  EXPECT_EQ(Line()->Text, "Unpacking Zebra Tool\u2026 100%");
}

// The engine counts in a signed 32-bit word that wraps; totals may exceed 4 GiB.
TEST_F(ProgressWindow, BarFollowsTheBytesDoneAcrossTheEnginesWrapsAndBigTotals) {
  struct Case {
    const char* Name;
    uint64_t Total;
    std::vector<uint64_t> Done;  // the true count at each step; the engine's word is its low 32 bits
    std::vector<double> Filled;
  } cases[] = {
      {"small", 10000000, {0, 1000000, 5000000, 9999999, 10000000}, {0, 0.1, 0.5, 1, 1}},
      {"past 2 GiB", 3 * GiB, {GiB, 2 * GiB + 4, 3 * GiB}, {1.0 / 3, 2.0 / 3, 1}},
      {"past 4 GiB", 6 * GiB, {3 * GiB, 4 * GiB + GiB / 2, 6 * GiB}, {0.5, 0.75, 1}},
      {"more than the total", 1000, {400, 5000}, {0.4, 1}},
      {"empty entries only", 0, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptWindowReset();
    Begin(c.Total);
    // Steps 0.3 s apart, from the first one that shows the window.
    for (size_t i = 0; i < c.Done.size(); ++i) {
      EXPECT_TRUE(Step(Shown + 300 * static_cast<uint32_t>(i), c.Done[i]));
      EXPECT_NEAR(Filled(), c.Filled[i], Pixel()) << "step " << i;
    }
    ProgressWindowEnd();
  }
}

TEST_F(ProgressWindow, RepaintsOnlyWhenTheCountMoves) {
  Begin(1000);
  ASSERT_TRUE(Step(Shown, 100));
  ASSERT_NE(Frame(), nullptr);
  EXPECT_EQ(Frame()->Paints, 1);
  EXPECT_TRUE(Step(Shown + 300, 100));
  EXPECT_EQ(Frame()->Paints, 1);
  EXPECT_TRUE(Step(Shown + 600, 700));
  EXPECT_EQ(Frame()->Paints, 2);
  EXPECT_NEAR(Filled(), 0.7, Pixel());
}

// Input arrives between two steps; the step after it reports the cancel, and so does every
// later one, while the window stays until the run's end.
TEST_F(ProgressWindow, CancelByButtonKeyOrCloseBoxAndNothingElse) {
  struct Case {
    const char* Name;
    std::function<void()> Input;
    bool Cancels;
  } cases[] = {
      {"click on Cancel", [] { ScriptClick(Button()->Handle); }, true},
      {"Escape", [] { ScriptPressKey(VK_ESCAPE); }, true},
      {"Enter", [] { ScriptPressKey(VK_RETURN); }, true},
      {"Space on the focused button", [] { ScriptPressKey(VK_SPACE); }, true},
      {"close box", [] { ScriptPostMessage(Frame()->Handle, WM_CLOSE, 0, 0); }, true},
      {"a letter", [] { ScriptPressKey('A'); }, false},
      {"Tab", [] { ScriptPressKey(VK_TAB); }, false},
      {"click beside the button", [] { ScriptClick(Frame()->Handle); }, false},
      {"button held down, not released",
       [] { ScriptPostMessage(Button()->Handle, WM_LBUTTONDOWN, 0, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptWindowReset();
    Begin(1000);
    ASSERT_TRUE(Step(Shown, 100));
    ASSERT_NE(Button(), nullptr);
    c.Input();
    EXPECT_EQ(Step(Shown + 300, 200), !c.Cancels);
    EXPECT_EQ(Step(Shown + 600, 300), !c.Cancels);
    ASSERT_NE(Frame(), nullptr) << "the window stays until the run ends";
    EXPECT_NEAR(Filled(), 0.3, Pixel()) << "and shows the count";
    ProgressWindowEnd();
    EXPECT_FALSE(AnyWindowAlive());
  }
}

TEST_F(ProgressWindow, EndRemovesTheWindowAndANewRunStartsAfresh) {
  Begin(1000);
  ASSERT_TRUE(Step(Shown, 100));
  ScriptPressKey(VK_ESCAPE);
  EXPECT_FALSE(Step(Shown + 300, 200));
  ProgressWindowEnd();
  EXPECT_FALSE(AnyWindowAlive());
  EXPECT_EQ(ScriptFocus(), nullptr);

  // Steps after the end (a caller that passes the procedure to another run without Begin)
  // show nothing and stop nothing.
  int32_t creations = ScriptWindowCreations();
  EXPECT_TRUE(Step(Shown + 5000, 900));
  EXPECT_EQ(ScriptWindowCreations(), creations);

  // The next run: quiet again for a second, not cancelled, and its window is made although
  // its class is registered already.
  Begin(2000, "second.exe", Shown + 6000);
  EXPECT_TRUE(Step(Shown + 6500, 100));
  EXPECT_EQ(ScriptWindowCreations(), creations);
  EXPECT_TRUE(Step(Shown + 7001, 1500));
  ASSERT_NE(Frame(), nullptr);
  EXPECT_EQ(Frame()->Text, "second.exe");
  EXPECT_NEAR(Filled(), 0.75, Pixel());
  EXPECT_TRUE(Step(Shown + 7300, 1600));
}

TEST_F(ProgressWindow, AQuickRunEndsWithoutAnyWindowCall) {
  Begin(1000);
  EXPECT_TRUE(Step(Start + 300, 500));
  ProgressWindowEnd();
  EXPECT_TRUE(ScriptWindows().empty());
  EXPECT_EQ(ScriptWindowCreations(), 0);
}

// What cannot be made is done without: the run goes on, and the window is not asked for again
// at every step.
TEST_F(ProgressWindow, WithoutTheWindowOrItsButtonTheRunGoesOn) {
  struct Case {
    const char* FailingClass;
    bool Frame, Button;
  } cases[] = {
      {"*", false, false},
      {"button", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FailingClass);
    ScriptWindowReset();
    ScriptFailWindowClass(c.FailingClass);
    Begin(1000);
    EXPECT_TRUE(Step(Shown, 100));
    int32_t creations = ScriptWindowCreations();
    EXPECT_TRUE(Step(Shown + 300, 200));
    EXPECT_TRUE(Step(Shown + 600, 300));
    EXPECT_EQ(ScriptWindowCreations(), creations) << "asked for once";
    EXPECT_EQ(Frame() != nullptr, c.Frame);
    EXPECT_EQ(Button() != nullptr, c.Button);
    if (c.Frame) {
      EXPECT_NEAR(Filled(), 0.3, Pixel());
      // The close box still cancels.
      ScriptPostMessage(Frame()->Handle, WM_CLOSE, 0, 0);
      EXPECT_FALSE(Step(Shown + 900, 400));
    }
    ProgressWindowEnd();
    EXPECT_FALSE(AnyWindowAlive());
  }
}

TEST_F(ProgressWindow, TotalIsTheSumOfTheEntriesSizes) {
  qbtest::TempDir dir;
  qbtest::FixtureEntry a, b, folder;
  a.Name = "a.bin";
  a.Data = std::string(70000, 'a');
  a.Method = 8;
  folder.Name = "sub/";
  b.Name = "sub/b.bin";
  b.Data = qbtest::RandomBytes(5000, 7);
  ASSERT_TRUE(qbtest::WriteWholeFile(dir / "p.exe", qbtest::BuildPackage({a, folder, b}).Bytes));
  ASSERT_EQ(OpenPackage(Engine, (dir / "p.exe").c_str()), 0);
  EXPECT_EQ(EntriesTotalSize(Engine), 75000u);
  ClosePackage(Engine);
}

// Whole runs of the engine with the window as their progress procedure, on a scripted clock
// that advances 25 ms at every reading: 4 MB in 32 KB refills last about 3 s.
class ProgressRun : public ProgressWindow {
 protected:
  void SetUp() override {
    ProgressWindow::SetUp();
    qbtest::FixtureEntry first, second;
    first.Name = "first.bin";
    first.Data = qbtest::RandomBytes(2 << 20, 1);
    second.Name = "second.bin";
    second.Data = qbtest::RandomBytes(2 << 20, 2);
    package_ = dir_ / "big.exe";
    ASSERT_TRUE(qbtest::WriteWholeFile(package_, qbtest::BuildPackage({first, second}).Bytes));
    target_ = dir_ / "out\\";
    ASSERT_TRUE(CreateDirectoryA(target_.c_str(), nullptr));
    ASSERT_EQ(OpenPackage(Engine, package_.c_str()), 0);
  }
  void TearDown() override {
    ClosePackage(Engine);
    ProgressWindow::TearDown();
  }
  EngineStatus Extract() {
    ProgressWindowBegin(QB_WIDE("package"), EntriesTotalSize(Engine));
    TProgressProc step = [](void*, const EngineState& e) {
      return ProgressWindowStep(static_cast<uint32_t>(e.Run.BytesProcessed));
    };
    EngineStatus status = ExtractEntries(Engine, target_.c_str(), "", true, false, true, false, step);
    ProgressWindowEnd();
    return status;
  }

  qbtest::TempDir dir_;
  std::string package_;
  std::string target_;
};

TEST_F(ProgressRun, ALongRunShowsTheWindowUntilItsEnd) {
  ScriptSetTicks(Start, 25);
  std::vector<double> filled;  // at every look at the queue while the window is there
  ScriptOnPeek([&](int32_t) {
    if (Frame() != nullptr && Frame()->Paints > 0) filled.push_back(Filled());
  });
  EXPECT_EQ(Extract(), StatusOk);
  EXPECT_EQ(ScriptWindowCreations(), 3) << "the window, its line and its button";
  ASSERT_FALSE(ScriptWindows().empty());
  EXPECT_EQ(ScriptWindows()[0].Text, "package");
  EXPECT_EQ(ScriptWindows()[1].Text, "Unpacking package\u2026 100%") << "the line's last word";
  EXPECT_GT(ScriptWindows()[0].Paints, 5) << "the bar moved at step after step";
  ASSERT_FALSE(filled.empty());
  EXPECT_TRUE(std::is_sorted(filled.begin(), filled.end())) << "the bar never goes back";
  EXPECT_GT(filled.back(), 0.5) << "the bar went on into the second entry";
  EXPECT_FALSE(AnyWindowAlive());
  EXPECT_EQ(qbtest::ListTree(target_), (std::vector<std::string>{"first.bin", "second.bin"}));
}

TEST_F(ProgressRun, CancelStopsTheRunWithStatus22) {
  ScriptSetTicks(Start, 25);
  // Escape at the first look at the queue, as soon as the window exists.
  ScriptOnPeek([](int32_t peeks) {
    if (peeks == 0) ScriptPressKey(VK_ESCAPE);
  });
  EXPECT_EQ(Extract(), StatusProgressFailed);
  // The window came after a second, within the first entry; the run ended there.
  EXPECT_LT(static_cast<uint32_t>(Engine.Run.BytesProcessed), 2u << 20);
  EXPECT_FALSE(qbtest::PathExists(target_ + "SECOND.BIN"));
  EXPECT_FALSE(AnyWindowAlive());
}

TEST_F(ProgressRun, AQuickRunOnTheRealClockShowsNothing) {
  EXPECT_EQ(Extract(), StatusOk);
  EXPECT_EQ(ScriptWindowCreations(), 0);
}

}  // namespace
