// Page calls through the real bridge of a real window under a virtual display: the page's texts
// reach their commands and their answers come back, long and short, with any text inside. (The loop
// ends once per process: a test program of its own.)
#include "shell/window-fixture.h"

#include "downloads/state-file.h"

namespace zamrel {
namespace {

// The page first reads a saved state nested 100,000 levels deep, which answers with its backup. It
// then sends a saved queue of some megabytes among short calls; every call gets its own answer, the
// shell's calls in the order sent, and the state reads back as the page sent it.
TEST_F(WindowTest, LongAndShortPageCallsGetTheirAnswers) {
  // SetUp points HOME at home_ and unsets XDG_DATA_HOME, so this is the folder the commands use.
  // Both files must exist before the page's first get_download_state.
  const auto saved = state_file_paths(home_.path() / ".local" / "share" / "com.zamrel.downloader");
  // The brackets balance, so the text is well-formed JSON and its depth alone can make the read
  // fall back to the backup.
  testing::write_file(saved.state, std::string(100000, '[') + std::string(100000, ']'));
  // No later save uses the id v-backup, so an answer that holds it can only come from this file.
  testing::write_file(saved.backup, R"({"version": 2, "items": [{"videoId": "v-backup"}], "uploads": []})");
  int code = run_loop_with([] {
    webkit_web_view_load_html(main_webview(), "<!doctype html><title>bridge</title>", "zamrel://localhost/index.html");
    while (webkit_web_view_is_loading(main_webview())) gtk_main_iteration_do(TRUE);
    // The script's own value is the closing 0, returned before the promises settle; window.results
    // stays null until the whole chain is done. The first read comes before any save, because a
    // save would replace the nested state. The piece text is about 327,000 characters, so slices
    // of 65,536 make five pieces, and each of the two piecewise saves numbers them from 0 under
    // its own save name.
    page_value(R"JS(
      window.results = null;
      const z = window.__ZAMREL__;
      const order = [];
      const shell = (key, tag) => z.invoke(key).then((value) => { order.push(tag); return value; });
      const items = [];
      for (let i = 0; i < 4000; i++) items.push({ videoId: 'v-' + i, downloadUrl: 'https://x.invalid/' + 'u'.repeat(600) });
      const odd = { text: 'a\u0000b é 🎬 \u2028 "q" \\ end', n: 1.5, list: [[], {}] };
      z.invoke('get_download_state').then((fromBackup) => Promise.all([
        shell('plugin:app|name', 1),
        z.invoke('save_download_state', { state: { version: 2, items, uploads: [] } }),
        shell('plugin:app|version', 2),
        z.invoke('get_app_data_dir'),
        shell('plugin:app|identifier', 3),
      ]).then(async (answers) => {
        const long = await z.invoke('get_download_state');
        await z.invoke('save_download_state', { state: odd });
        const back = await z.invoke('get_download_state');
        // Arguments the page wrote as text arrive as the same value; nothing in the text names the command.
        await z.invokeText('save_download_state', JSON.stringify({ state: odd }));
        const backFromText = await z.invoke('get_download_state');
        const named = await z.invokeText('get_app_data_dir', '{},"cmd":"plugin:app|version"').catch((e) => e);
        // A text sent in pieces after their calls' lines, one after another and then all at once.
        const pieceText = JSON.stringify({ version: 3, items: items.slice(0, 500), note: odd.text });
        const pieces = [];
        for (let at = 0; at < pieceText.length; at += 65536) pieces.push(pieceText.slice(at, at + 65536));
        const piece = (save, index) =>
          z.invokeWithTail('save_download_state', { piece: { save, index, count: pieces.length } }, pieces[index]);
        for (let index = 0; index < pieces.length; index++) await piece('one-by-one', index);
        const fromPieces = await z.invoke('get_download_state');
        await Promise.all(pieces.map((_, index) => piece('at-once', index)));
        const fromPiecesAtOnce = await z.invoke('get_download_state');
        // The whole text posted to the shell's call address; the address takes nothing but such a post.
        await z.invokeWithBody('save_download_state', { piece: { save: 'posted', index: 0, count: 1 } },
          pieceText.replace('"version":3', '"version":4'));
        const posted = await z.invoke('get_download_state');
        const postedName = await z.invokeWithBody('get_app_data_dir', {}, 'no tail taken').catch((e) => e);
        const fetched = await fetch('zamrel://localhost/.call').then((r) => r.status, (e) => String(e));
        window.results = {
          fromBackup,
          sameFromText: JSON.stringify(backFromText) === JSON.stringify(back),
          pieceCount: pieces.length,
          fromPieces: [fromPieces.items.length, fromPieces.note === odd.text, fromPiecesAtOnce.items.length],
          posted: [posted.version, posted.items.length, posted.note === odd.text],
          postedName,
          fetched,
          named,
          answers: [answers[0], answers[1], answers[2], typeof answers[3], answers[4]],
          order,
          longItems: long.items.length,
          longLast: long.items[3999],
          sameOdd: JSON.stringify(back) === JSON.stringify({ list: [[], {}], n: 1.5, text: odd.text }),
          notACall: await z.invoke('no_such_command').catch((e) => e),
        };
      })).catch((e) => { window.results = { error: String(e) }; });
      0
    )JS");
    // A rejected call that the script does not catch itself also ends this wait: results then
    // holds only an error text, which the dump below prints.
    ASSERT_TRUE(wait_until([] { return page_value("window.results !== null") == Json(true); }));
    const Json results = page_value("window.results");
    // The fourth answer is checked by type only, since its path lies in this run's temporary
    // folder. The null is the save's answer.
    EXPECT_EQ(results["answers"], Json::array({"Zamrel", nullptr, "2.0.8", "string", "com.zamrel.downloader"}))
        << results.dump();
    // A tag is pushed when its answer arrives. The save of over 2 MB was sent between 1 and 2; it
    // and the data folder call carry no tag, so their place is left open.
    EXPECT_EQ(results["order"], Json::array({1, 2, 3}));
    EXPECT_EQ(results["fromBackup"],
              Json::parse(R"({"version": 2, "items": [{"videoId": "v-backup"}], "uploads": []})"));
    EXPECT_EQ(results["longItems"], 4000);
    EXPECT_EQ(results["longLast"]["videoId"], "v-3999");
    // Compared as text, so key order counts: the page sent text, n, list and expects them back
    // sorted, as list, n, text.
    EXPECT_EQ(results["sameOdd"], true);
    EXPECT_EQ(results["sameFromText"], true);
    EXPECT_GT(results["pieceCount"], 3);
    EXPECT_EQ(results["fromPieces"], Json::array({500, true, 500}));
    // Version 4 tells the posted text from the pieces' version 3, which was the saved state until
    // then.
    EXPECT_EQ(results["posted"], Json::array({4, 500, true}));
    EXPECT_EQ(results["postedName"],
              "invalid args for command `get_app_data_dir`: it takes no text after its arguments");
    EXPECT_EQ(results["fetched"], 403);
    // The text closes the arguments early and adds a second cmd. Were it spliced into the call and
    // obeyed, the answer would be the version, 2.0.8.
    EXPECT_TRUE(results["named"].is_string() && results["named"] != "2.0.8") << results["named"].dump();
    EXPECT_EQ(results["notACall"], "Command no_such_command not found");
    // Comes last because page_value needs the web view; destroying the window ends the loop, and
    // run_loop_with then returns its exit code.
    gtk_widget_destroy(GTK_WIDGET(main_window()));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zamrel
