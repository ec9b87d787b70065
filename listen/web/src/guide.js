// The quick guide, the manual and their texts in the three languages.

import { t, pick } from "./texts.js";
import { $, setText, setClass, make } from "./helpers.js";
import { app } from "./state.js";
import { openDialog } from "./layout.js";

var GUIDE = [
  {
    title: ["第 1 步 · 开播与分享房间", "Step 1 · Broadcast & Share Room", "ステップ1 · 配信開始とルーム共有"],
    text: ["选择音质，一键开始推流，再把房间分享给听众。", "Pick a quality, start the broadcast, then share the room.", "音質を選んで配信を開始し、ルームを共有します。"],
    points: [
      ["内置中继服务器，无需自行搭建或填写服务器地址。", "The built-in relay needs no server set-up.", "内蔵リレーでサーバー設定は不要です。"],
      ["选择音质（远程试听推荐 Opus 192k）后点击「开始远程推流」。", "Choose a quality (Opus 192k for remote listening) and start the broadcast.", "音質（リモート試聴は Opus 192k 推奨）を選び、配信を開始します。"],
      ["把房间号与密码发给听众，或让手机扫描二维码。", "Share the room ID and password, or let phones scan the QR code.", "ルームIDとパスワードを共有するか、QRコードを読み取ってもらいます。"],
    ],
  },
  {
    title: ["第 2 步 · 对讲、快捷键与返听音量", "Step 2 · Talkback, Hotkey & Level", "ステップ2 · トークバックと音量"],
    text: ["控制室与线上听众双向对讲。", "Two-way talk between the control room and remote listeners.", "コントロールルームとリスナーの双方向トーク。"],
    points: [
      ["在 I/O 路由中选择对讲话筒，推荐使用「停机自动开麦」。", "Pick the microphone in I/O Routing; Auto-Open on DAW Stop is recommended.", "I/O ルーティングでマイクを選び、停止時オートトークを推奨します。"],
      ["把对讲快捷键改到不与宿主单键快捷键冲突的组合。", "Rebind the talkback key away from the host's single-key shortcuts.", "ホストの単キーショートカットと重ならないキーに変更します。"],
      ["远端返听默认开启，音量 -12.0 dB。", "The remote return is on by default at -12.0 dB.", "リモート返答音声は初期状態で ON、-12.0 dB です。"],
    ],
  },
  {
    title: ["第 3 步 · 多机位与隐私抓屏", "Step 3 · Multi-Cam & Privacy Capture", "ステップ3 · マルチカメラとプライバシー"],
    text: ["按需共享 DAW 窗口与棚内摄像头。", "Share the DAW window and studio cameras on demand.", "DAW ウィンドウとカメラを必要に応じて共有します。"],
    points: [
      ["只抓取宿主 DAW 自己的窗口（X11 显示器，需 Composite 扩展），不抓桌面与其他软件。", "Only the host DAW's own window is captured (an X11 display with Composite), never the desktop or other programs.", "ホスト DAW のウィンドウのみを取り込みます（X11 と Composite が必要）。"],
      ["最多 4 路可命名的棚内摄像头（V4L2）。", "Up to four named studio cameras (V4L2).", "名前付きスタジオカメラは最大4台（V4L2）。"],
      ["完整说明见「设置」中的用户手册。", "The full manual is in Settings.", "詳しくは設定のユーザーマニュアルをご覧ください。"],
    ],
  },
];
var MANUAL = [
  [["1. 快速开始（房间号 + 密码直连 / 扫码）", "1. Quick Start (Room ID + Key / QR)", "1. クイックスタート（ルームID + キー / QR）"], [
    ["选择音质（远程试听推荐 Opus 192k）后开始推流。", "Choose the quality (Opus 192k for remote listening) and start.", "音質（リモートは Opus 192k）を選んで開始します。"],
    ["手机听众输入房间号与密码或扫描二维码加入；浏览器听众打开复制的链接。", "Phone listeners join with the room ID and password or the QR code; browsers open the copied link.", "スマホはルームIDとパスワードまたはQRで、ブラウザはコピーしたリンクで参加します。"],
    ["内置中继服务器无需填写地址。", "The built-in relay needs no server address.", "内蔵リレーはアドレス入力不要です。"]]],
  [["2. 推流主控 (Send) 与 接收监听 (Receive)", "2. Send vs Receive Modes", "2. 送信と受信モード"], [
    ["推流主控挂在主总线上，推送音频与画面并接收对讲。", "Send sits on the master bus, broadcasts audio and video and receives talkback.", "送信はマスターバスで音声と映像を配信し、トークバックを受けます。"],
    ["接收监听在 DAW 内监听另一房间并切换机位。", "Receive monitors another room inside a DAW and switches cameras.", "受信は DAW 内で別ルームをモニターし、カメラを切り替えます。"]]],
  [["3. 控制室对讲、停机自动开麦与自定义快捷键", "3. Talkback, Auto-Open & Custom Hotkey", "3. トークバック・オートトーク・ホットキー"], [
    ["控制室话筒可选系统默认麦克风、声卡物理输入或宿主侧链。", "The control-room mic can be the system microphone, an interface input or the host sidechain.", "マイクはシステム標準、インターフェース入力、ホストのサイドチェインから選べます。"],
    ["停机自动开麦：宿主停止时自动向线上开麦，播放/录音时闭麦。", "Auto-Open: the mic opens to listeners while the host is stopped and closes on play or record.", "オートトーク：ホスト停止中はマイクが開き、再生・録音で閉じます。"],
    ["快捷键可改为 F8、` 或 Option+Space 等。", "Rebind the key, for instance to F8, ` or Option+Space.", "キーは F8、`、Option+Space などに変更できます。"]]],
  [["4. 远端返听音量与 Pro Tools 独立路由", "4. Remote Return Level & Pro Tools Routing", "4. 返答音量とルーティング"], [
    ["主面板的返听开关与音量默认开启、-12.0 dB，双击恢复。", "The main panel's return toggle and level start on at -12.0 dB; double-click resets.", "メイン画面の返答スイッチと音量は ON・-12.0 dB、ダブルクリックで戻ります。"],
    ["也可把返听直接送到声卡物理输出或 Remote TB Out 总线。", "Or route the return to a hardware output or the Remote TB Out bus.", "返答音声を物理出力や Remote TB Out バスへ送ることもできます。"]]],
  [["5. 棚内多机位与隐私抓屏", "5. Multi-Cam & DAW Window Privacy", "5. マルチカメラとプライバシー"], [
    ["只抓取宿主 DAW 自己的窗口（X11 显示器，需 Composite 扩展；Wayland 下不抓取）。", "Only the host's own windows are captured (an X11 display with Composite; nothing is captured under Wayland).", "ホストのウィンドウのみを取り込みます（X11 と Composite、Wayland では取り込みません）。"],
    ["最多 4 路可命名的摄像头，仅在有人观看时编码。", "Up to four named cameras, encoded only while someone watches.", "名前付きカメラ最大4台、視聴中のみエンコードします。"]]],
  [["6. 防泄密保护与离线导出旁路", "6. Security & Offline Bounce Safety", "6. セキュリティとオフラインバウンス"], [
    ["防泄密设置：端到端加密（需设置密码）、听众人数上限、房间有效期与动态水印。", "The security dialog: end-to-end encryption (needs a password), listener limit, room expiry and a moving watermark.", "セキュリティ：E2EE（パスワード必須）、人数上限、有効期限、透かし。"],
    ["离线导出时跳过推流处理。", "Offline bounces bypass the stream processing.", "オフラインバウンスでは配信処理を通しません。"]]],
  [["7. 跨国监棚与常见问题", "7. Cross-Region Tips & FAQ", "7. 海外接続のヒントと FAQ"], [
    ["跨区域请使用 Opus 192k，听众缓冲 250 到 400 ms。", "Across regions use Opus 192k and a listener buffer of 250 to 400 ms.", "海外では Opus 192k、バッファ 250〜400 ms を推奨します。"],
    ["同机自环会自动静音以防回授，测试时可在设置中允许。", "A same-machine loop is muted against feedback; allow it for tests in Settings.", "同一マシンのループはハウリング防止で消音され、設定で許可できます。"]]],
];
function tri(list) { return pick(list[0], list[1], list[2]); }

var guide = { step: 0, drawn: "" };
function renderGuide(force) {
  var key = guide.step + "|" + app.ui.language;
  if (!force && key === guide.drawn) return;
  guide.drawn = key;
  var step = GUIDE[guide.step];
  setText($("guide-counter"), guide.step + 1 + " / 3");
  setText($("guide-title"), tri(step.title));
  setText($("guide-text"), tri(step.text));
  var points = $("guide-points");
  points.replaceChildren.apply(points, step.points.map(function (p) { return make("li", "", tri(p)); }));
  Array.from($("guide-dots").children).forEach(function (dot, i) { setClass(dot, "on", i === guide.step); });
  $("guide-prev").disabled = guide.step === 0;
  setText($("guide-next"), t(guide.step === 2 ? "Start using" : "Next"));
}
function openGuide() {
  openDialog("guide-dialog", function () {
    guide.step = 0;
    renderGuide(true);
  });
}
function finishGuide() {
  if ($("guide-dialog").open) $("guide-dialog").close();
}
function renderManual() {
  var body = $("manual-body");
  body.replaceChildren.apply(body, MANUAL.map(function (section) {
    var part = make("section", "manual-section");
    part.appendChild(make("h3", "", tri(section[0])));
    var list = make("ul");
    section[1].forEach(function (p) { list.appendChild(make("li", "", tri(p))); });
    part.appendChild(list);
    return part;
  }));
  body.setAttribute("data-language", app.ui.language);
}

export { guide, renderGuide, openGuide, finishGuide, renderManual };
