// Tovel Listen's page: the call road to the editor, the page state, every panel, the knobs,
// the QR encoder, the push-to-talk keys, the text tables and the preview stand-in of the
// editor. Text from the editor, peers, files and the user is only ever set as text, a value
// or an attribute: no markup is built from data.
"use strict";

(function () {
  // Text tables: keys are the English texts (or "tip:" names); a missing Japanese row reads
  // English, a missing English row reads as its key.
  var TEXTS = {
    zh: {
      "I/O Routing": "I/O 路由",
      "Generate new room code": "重新生成随机房间号",
      "Copy client web link": "复制远程网页监听链接",
      "Show mobile QR code": "显示手机扫码监听二维码",
      "Fullscreen": "全屏",
      "Big Screen": "大屏",
      "Expand": "展开",
      "Collapse": "折叠",
      "Global Background Talkback": "后台全局对讲（关闭窗口可用）",
      "Background global hotkey works even when plugin window is closed (requires Ctrl/Opt/Cmd modifier or F1-F12; avoids Pro Tools T zoom).": "开启后台全局对讲后，即使关闭插件窗口也可按住通话（需使用带修饰键组合或 F1-F12，可直接点击上方预设，避开 Pro Tools 单键 T 缩放冲突）。",
      "Studio & Remote Video": "棚内与远端画面",
      "Studio Cameras": "棚内机位",
      "Studio Multi-Camera Setup": "棚内多机位管理",
      "Refresh Cameras": "刷新摄像头",
      "Up to 4 studio cameras + DAW window supported. Encoded on-demand only when viewed by a remote listener.": "最多支持 4 路棚内摄像头与 1 路宿主 DAW 窗口（隐藏桌面及其他软件），按需硬件编码推流；修改机位名称后远端会实时同步显示。",
      "Auto-Open on DAW Stop (Remote Only)": "停机自动开麦（仅推线上，播录自动闭麦）",
      "Auto-opens control room mic to remote listeners whenever DAW stops; closes on play/record while your PTT hotkey stays available.": "宿主停机时自动向线上听众开麦，播放/录音立即闭麦；播录期间仍可按自定义快捷键随时临时插话。",
      "Remote Talkback Level": "远端听众对讲音量",
      "Scan to Listen": "扫码收听",
      "Client Remote": "外网链接",
      "Studio LAN": "局域网链接",
      "Scan QR or enter Room ID & password in the app, or copy link for browsers.": "手机端扫码或直接输入房间号与密码即可加入；电脑/网页端可点下方复制链接。",
      "Talkback Hotkey": "对讲快捷键",
      "Reset default key": "恢复默认",
      "Disable hotkey": "禁用",
      "Reset default server": "恢复默认服务器",
      "Clear All Review Notes": "清空全部实时批注",
      "Local Monitoring & Permissions": "本机监听与协作权限",
      "Hear Remote Talkback": "本机听取远端对讲",
      "Allow Remote Talkback": "允许远端语音对讲",
      "Allow Local Loopback Monitor": "允许本机自环监听（测试）",
      "Language": "语言",
      "Window · Interface scale": "界面缩放比例",
      "Reset size to 65%": "恢复 65% 默认尺寸",
      "Tooltips": "悬停提示",
      "Follow interface": "跟随界面语言",
      "Chinese tips": "始终显示中文",
      "English tips": "始终显示英文",
      "Japanese tips": "始终显示日文",
      "Turn off": "关闭提示",
      "Remote Video": "远端画面",
      "Mic Setup": "话筒设置",
      "Talkback & Hardware I/O Routing": "对讲与硬件 I/O 路由",
      "Talkback Mic Input": "控制室对讲麦克风输入",
      "Refresh Devices": "刷新设备",
      "Input Level": "输入电平",
      "Mic Input Source": "音源模式",
      "System Default Mic": "系统默认麦克风",
      "Specific Interface Channel": "指定声卡物理输入通道",
      "DAW Sidechain (Bus 3-4)": "宿主侧链输入 (Sidechain)",
      "Input Interface": "输入声卡",
      "Input Channel": "输入通道",
      "Trigger Mode": "触发方式",
      "Manual Hold / Hotkey / Lock": "按住说话 / 自定义快捷键 / 锁定",
      "Mic Input Gain": "话筒增益",
      "Direct Hardware Output Routing": "物理声卡直出路由（独立于主总线之外）",
      "Send remote talkback straight to an interface pair or DAW Remote TB Out without routing back to control room speakers.": "可将线上听众对讲直接输出到指定声卡物理口（或使用插件 Remote TB Out 辅助总线在宿主内单独路由），免除本机控制室回声。",
      "Remote Talkback Return Out (Control Room)": "接收「线上听众」的对讲直出（给控制室听）",
      "Host Track / Remote TB Out Only": "仅走宿主通道 / Remote TB Out",
      "System Default Output": "系统默认声卡输出",
      "Specific Interface Output": "指定声卡物理输出口",
      "Anti-Leak Security Suite": "防泄密与权限设置",
      "Anti-Record Watermark": "听众画面动态防录屏水印",
      "Max Concurrent Listeners": "同时收听人数上限",
      "Unlimited": "不限制",
      "Link Auto-Expire": "房间自动失效时间",
      "Never": "永久有效（手动停止）",
      "Apply": "应用设置",
      "Zoom": "放大",
      "Talkback Mic Settings": "对讲麦克风设置",
      "Audio Device": "声卡设置",
      "Audio Device Settings": "声卡输出与音频设置",
      "Audio Output": "音频输出（监听声卡）",
      "Test Tone": "测试音",
      "Output Device": "输出设备",
      "Output Channel Pair": "输出通道对",
      "Desktop Monitor enables audio output only (zero mic loopback / zero feedback). Select your talkback mic from Mic Setup on the main panel.": "桌面监听端仅启用音频输出，绝不直通麦克风防啸叫；对讲话筒请在主面板「话筒设置」中选择。",
      "Audio Engine": "采样率与缓冲区",
      "Sample Rate": "采样率",
      "Buffer Size": "缓冲区大小",
      "Share Permissions": "共享权限",
      "Remote Talkback": "远端对讲",
      "Share Cameras": "允许共享摄像头",
      "Share DAW Window": "允许远端查看 DAW 窗口",
      "Share Studio Cameras": "允许远端查看棚内机位",
      "Settings": "设置",
      "Close": "关闭",
      "Room ID": "房间号",
      "New": "换码",
      "Access Key (Optional)": "访问密码（可选）",
      "Copy Link": "复制监听链接",
      "QR Code": "手机扫码",
      "Security": "防泄密",
      "Review Notes": "实时批注",
      "Online Members": "在线成员",
      "Send": "推流主控",
      "Receive": "接收监听",
      "Buffer": "缓冲",
      "listeners": "人在线",
      "BAR": "小节",
      "BAR · BEAT": "小节 · 拍",
      "TIMECODE": "走带时间码",
      "Ret": "返听",
      "Remote In": "远端返听",
      "Desktop Monitor": "桌面监听端",
      "Listen Buffer": "监听缓冲",
      "Quick guide": "操作引导",
      "User manual": "用户手册",
      "Skip": "跳过",
      "Previous": "上一步",
      "Next": "下一步",
      "Start using": "开始使用",
      "Back to settings": "返回设置",
      "IDLE": "待机中",
      "LIVE": "推流中",
      "LISTENING": "监听中",
      "Start Broadcast": "开始远程推流",
      "Stop Broadcast": "停止推流",
      "Start Listen": "开始接收监听",
      "Stop Listen": "停止收听",
      "No listeners online.": "暂无在线成员",
      "No review notes yet.": "暂无实时批注",
      "Zero-lock remote audio & multi-cam studio review plugin. Free for studios and musicians.": "无锁实时远程音频审听与棚内多机位监棚系统。免费供录音棚与音乐人使用。",
      "Waiting for remote video": "暂未开启远端画面",
      "Waiting for studio video": "正在等待棚内画面（选择上方机位或桌面）",
      "DAW Window": "DAW 窗口",
      "Single": "单画面",
      "PiP": "画中画",
      "Grid": "多宫格",
      "Mute Auto-Open": "临时闭麦",
      "Resume Auto": "恢复自动",
      "Auto-Open Live": "停机自动开麦中",
      "Auto-Open Armed": "停机自动待命",
      "Override Live…": "正在临时插话…",
      "Passthrough Active": "本地直通正常出声",
      "Local DAW Muted": "已静音本地音箱（仅推流）",
      "Advanced · Custom Relay": "中继服务器 & 批注管理",
      "Default server restored": "已恢复默认中继服务器",
      "About Tovel Audio": "关于 Tovel Audio",
      "Opus 192k · FEC Redundancy · PCM 16-bit · 24-bit Lossless": "Opus 192k 编码 · 含抗丢包冗余 · PCM 16-bit · 24-bit 无损",
      "Link copied to clipboard": "已复制监听链接",
      "Config saved": "服务器与房间配置已更新",
      "24-bit Lossless": "24-bit 无损",
      "Send Note": "发送",
      "Link recognized and room applied": "已自动识别服务器与房间号",
      "Note sent": "批注已发送",
      "CONNECTING": "连接中…",
      "WAITING": "等待主播上线…",
      "RECONNECTING": "重连中…",
      "ERROR": "连接异常",
      "Speaking…": "正在对线上讲…",
      "Lock": "锁定",
      "Locked": "锁定通话",
      "Encrypts PCM/Opus audio in browser with Room Key (zero server visibility).": "使用访问密码作为密钥对音频流实时加密（必须设置访问密码）。",
      "Security settings saved": "防泄密安全设置已更新",
      "E2EE": "E2EE 已加密",
      "E2EE LOCKED": "需要密码解密",
      "Fill": "铺满",
      "Fit": "完整",
      "Studio": "控制室",
      "Reply": "回复",
      "Off": "不启用",
      "tip:collapse_window": "折叠为迷你控制条（仅保留基础对讲、时间/小节与开播按键）",
      "tip:expand_window": "展开完整插件界面",
      "tip:cycle_clock": "点击切换显示：小节+时间码 / 仅小节 / 仅时间码",
      "tip:open_video_window": "打开独立大屏监看窗口（支持原生全屏）",
      "tip:studio_auto_mute": "停机自动开麦模式下临时静音（用于控制室私下沟通），播录或点击后可随时恢复",
      "tip:studio_cam_setup": "查看已连接的棚内摄像头（最多 4 路）并自定义机位名称（如：歌手 / 乐手 / 控制室）",
      "tip:video_layout": "在单画面、画中画（点小窗互换）与多宫格之间切换视频布局",
      "tip:remote_tb_gain": "实时调节主推子轨上的远端手机对讲音量（双击恢复 -12.0 dB）",
      "tip:role_send": "推流主控：将主总线音频与棚内画面实时推流给远程听众，并支持控制室与远端双向对讲",
      "tip:role_receive": "接收监听：粘贴审听链接与密码，直接在当前宿主轨道内接收远端音频与棚内多机位画面",
      "tip:quality_0": "Opus 192k 编码 · 含抗丢包冗余 (48kHz Fullband)：低延迟与移动网络首选",
      "tip:quality_1": "PCM 16-bit：CD 级无压缩立体声推流",
      "tip:quality_2": "24-bit 无损：母带级高精度无损推流",
      "tip:stream_gain": "独立调节推流给远程听众的输出音量，不影响本地宿主直通电平",
      "tip:target_buffer": "建议听众网页使用的初始缓冲时长；网络波动时可适当增大",
      "tip:security_btn": "配置端到端加密、听众人数上限、过期时间与防录屏水印",
      "tip:studio_ptt": "按住按钮或按下自定义对讲快捷键向线上听众喊话（自动防回声）",
      "tip:studio_latch": "锁定持续开启控制室对讲麦，再次点击关闭",
      "tip:studio_mic_cfg": "配置对讲话筒输入通道（含宿主 Sidechain 侧链）及 Remote TB Out 声卡直出路由",
      "tip:local_mute": "一键静音本机宿主直通出声，保留远程推流（可在设置内随时切回）",
      "tip:local_talkback": "开启后，远端听众对讲语音会直接混入当前主控轨监听（如已使用 Remote TB Out 总线或物理直出，建议关闭本项）",
      "tip:allow_daw_video": "开启后，远端手机与接收插件才能查看宿主 DAW 窗口（默认关闭以保护隐私）",
      "tip:allow_cam_video": "开启后，远端手机与接收插件才能查看棚内摄像头画面（默认关闭以保护隐私）",
      "tip:allow_talkback": "允许远端听众向控制室发起实时语音对讲",
    },
    ja: {
      "I/O Routing": "I/O ルーティング",
      "Generate new room code": "新しいルームコードを生成",
      "Start Broadcast": "配信開始",
      "Stop Broadcast": "配信停止",
      "Start Listen": "受信開始",
      "Stop Listen": "受信停止",
      "Copy client web link": "リスナー用リンクをコピー",
      "Show mobile QR code": "スマホ用QRコードを表示",
      "No listeners online.": "オンラインのリスナーはいません",
      "No review notes yet.": "メモはまだありません",
      "Fullscreen": "全画面",
      "Big Screen": "大画面",
      "Expand": "展開",
      "Collapse": "折りたたむ",
      "Waiting for remote video": "リモート映像待機中",
      "Waiting for studio video": "スタジオ映像待機中（上のカメラまたはDAWを選択）",
      "Studio & Remote Video": "スタジオ・リモート映像",
      "Studio Cameras": "スタジオカメラ",
      "Studio Multi-Camera Setup": "スタジオマルチカメラ設定",
      "Refresh Cameras": "カメラを更新",
      "DAW Window": "DAW ウィンドウ",
      "Single": "1画面",
      "PiP": "PiP",
      "Grid": "グリッド",
      "Remote Talkback Level": "リモートトーク音量",
      "Mute Auto-Open": "一時ミュート",
      "Resume Auto": "自動に戻す",
      "Auto-Open Live": "オートトーク中",
      "Auto-Open Armed": "オートトーク待機",
      "Override Live…": "割り込みトーク中…",
      "Passthrough Active": "ローカル出力あり",
      "Local DAW Muted": "ローカル出力ミュート（配信のみ）",
      "Scan to Listen": "スキャンして受信",
      "Client Remote": "外部リンク",
      "Studio LAN": "LAN リンク",
      "Talkback Hotkey": "トークバックキー",
      "Reset default key": "初期値に戻す",
      "Disable hotkey": "無効にする",
      "Reset default server": "初期サーバーに戻す",
      "Default server restored": "初期リレーサーバーに戻しました",
      "Clear All Review Notes": "メモをすべて消去",
      "Language": "言語",
      "Tooltips": "ツールチップ",
      "Follow interface": "表示言語に従う",
      "Turn off": "オフ",
      "Link copied to clipboard": "リンクをコピーしました",
      "Config saved": "サーバーとルームを更新しました",
      "Send Note": "送信",
      "Link recognized and room applied": "リンクを認識しルームを適用しました",
      "Note sent": "メモを送信しました",
      "CONNECTING": "接続中…",
      "WAITING": "配信待ち…",
      "RECONNECTING": "再接続中…",
      "ERROR": "接続エラー",
      "Speaking…": "トーク中…",
      "Lock": "ロック",
      "Locked": "ロック中",
      "Mic Setup": "マイク設定",
      "Security settings saved": "セキュリティ設定を更新しました",
      "Apply": "適用",
      "Unlimited": "無制限",
      "Never": "無期限",
      "Fill": "フィル",
      "Fit": "フィット",
      "Studio": "スタジオ",
      "Reply": "返信",
      "24-bit Lossless": "24-bit ロスレス",
      "Settings": "設定",
      "Close": "閉じる",
      "Room ID": "ルームID",
      "New": "新規作成",
      "Access Key (Optional)": "アクセスキー（任意）",
      "Copy Link": "リンクをコピー",
      "QR Code": "QRコード",
      "Security": "セキュリティ",
      "Review Notes": "タイムコードメモ",
      "Online Members": "オンラインメンバー",
      "Send": "送信マスター",
      "Receive": "受信モニター",
      "Buffer": "バッファ",
      "listeners": "人接続中",
      "BAR": "小節",
      "BAR · BEAT": "小節 · 拍",
      "TIMECODE": "タイムコード",
      "Ret": "返答",
      "Remote In": "返答音声",
      "Desktop Monitor": "デスクトップ受信",
      "Listen Buffer": "受信バッファ",
      "Quick guide": "クイックガイド",
      "User manual": "ユーザーマニュアル",
      "Skip": "スキップ",
      "Previous": "前へ",
      "Next": "次へ",
      "Start using": "使い始める",
      "Back to settings": "設定に戻る",
      "IDLE": "待機中",
      "LIVE": "配信中",
      "LISTENING": "試聴中",
      "About Tovel Audio": "Tovel Audio について",
      "Zero-lock remote audio & multi-cam studio review plugin. Free for studios and musicians.": "ロックフリー設計のリモート試聴＆マルチカメラ監聴プラグイン。スタジオ・音楽家向けに無料提供。",
      "tip:collapse_window": "ミニコントロールバーに折りたたみます",
      "tip:expand_window": "フル画面に戻します",
      "tip:cycle_clock": "クリックで切替：小節+タイムコード / 小節のみ / タイムコードのみ",
      "tip:open_video_window": "別ウィンドウの大画面モニターを開きます（全画面対応）",
      "tip:studio_auto_mute": "DAW停止中オートトークを一時ミュート（スタジオ内打ち合わせ用）。再生またはクリックで復帰します",
      "tip:studio_cam_setup": "接続されたスタジオカメラ（最大4台）を確認し、名前を設定（例：ボーカル / 演奏 / 調整室）",
      "tip:video_layout": "1画面、ピクチャインピクチャ（小画面クリックで切替）、マルチグリッドを切り替えます",
      "tip:remote_tb_gain": "メイン画面でリモート返答音声の音量を調整（ダブルクリックで -12.0 dB に戻す）",
      "tip:role_send": "送信マスター：マスターバス音声とスタジオ映像を配信し、双方向トークバックに対応します",
      "tip:role_receive": "受信モニター：リンクとキーを入力し、DAWトラック内でリモート音声とカメラ映像を受信します",
      "tip:quality_0": "Opus 192k + FEC冗長 (48kHz Fullband)：低遅延・モバイル回線に最適",
      "tip:quality_1": "PCM 16-bit：CD品質の非圧縮ステレオ配信",
      "tip:quality_2": "24-bit ロスレス：マスタリング品質の高精度ロスレス配信",
      "tip:stream_gain": "ローカル出力に影響せずリモート配信音量を独立調整します",
      "tip:target_buffer": "リスナー側初期バッファ推奨値。回線不安定時は大きめに設定してください",
      "tip:security_btn": "E2EE暗号化、最大視聴人数、有効期限、透かしを設定",
      "tip:studio_ptt": "長押しまたは設定したショートカットキーでオンラインリスナーに話しかけます",
      "tip:studio_latch": "制御室トークバックマイクを常時ONにロックします",
      "tip:studio_mic_cfg": "トークバックマイク（またはDAWサイドチェイン）入力と Remote TB Out 出力先を設定します",
      "tip:local_mute": "配信を継続したまま、このトラックのローカル出力のみミュートします",
      "tip:local_talkback": "リモートからのトークバックをメイン出力にミックスします（Remote TB Out や専用出力を使う場合はOFF推奨）",
      "tip:allow_daw_video": "ONにするとリモート側からDAWウィンドウを視聴できます（プライバシー保護のため初期OFF）",
      "tip:allow_cam_video": "ONにするとリモート側からスタジオカメラを視聴できます（プライバシー保護のため初期OFF）",
      "tip:allow_talkback": "リモートリスナーからの音声トークバックを許可します",
    },
    en: {
      "Share Permissions": "Permissions",
      "Remote Talkback": "Talkback",
      "Share DAW Window": "Allow Remote DAW Window",
      "Share Studio Cameras": "Allow Remote Studio Cameras",
      "Big Screen": "Monitor",
      "Global Background Talkback": "Global Background Talkback (works closed)",
      "Zoom": "Detach",
      "Audio Device Settings": "Audio Output Settings",
      "Audio Output": "Audio Output (Monitor)",
      "Output Channel Pair": "Output Channels",
      "Audio Engine": "Sample Rate & Buffer",
      "tip:collapse_window": "Collapse to a compact mini-console (talkback, clock, status & broadcast controls).",
      "tip:expand_window": "Expand full plugin interface.",
      "tip:cycle_clock": "Click to cycle display: Bar|Beat + Timecode / Bar|Beat only / Timecode only.",
      "tip:open_video_window": "Open detachable video monitor window (supports native fullscreen).",
      "tip:studio_auto_mute": "Temporarily mute Auto-Open on DAW Stop (for private control room talk); click or start playback to resume.",
      "tip:studio_cam_setup": "View connected studio cameras (up to 4) and assign custom labels (e.g. Vocal / Band / Control Room).",
      "tip:video_layout": "Cycle video layout between Single, Picture-in-Picture (click small tile to swap), and Grid.",
      "tip:remote_tb_gain": "Adjust remote mobile talkback return level right on the main panel (double-click to reset to -12.0 dB).",
      "tip:role_send": "Send: Broadcasts master bus audio and studio video to remote listeners with two-way talkback.",
      "tip:role_receive": "Receive: Paste a listen link and key to monitor a remote room & studio cameras directly inside your DAW.",
      "tip:quality_0": "Opus 192k with FEC redundancy (48kHz Fullband): Best for low latency and mobile networks.",
      "tip:quality_1": "PCM 16-bit: Uncompressed CD-quality stereo stream.",
      "tip:quality_2": "24-bit Lossless: Mastering-grade lossless PCM stream.",
      "tip:stream_gain": "Adjusts remote broadcast gain independently without altering local DAW monitoring.",
      "tip:target_buffer": "Recommended initial playback buffer for web/mobile listeners.",
      "tip:security_btn": "Configure E2EE, listener cap, link expiration, and anti-record watermark.",
      "tip:studio_ptt": "Hold button or press your configured PTT hotkey to talk to remote listeners.",
      "tip:studio_latch": "Latch control room talkback mic open; click again to turn off.",
      "tip:studio_mic_cfg": "Configure talkback mic input / DAW sidechain and Remote TB Out direct hardware routing.",
      "tip:local_mute": "Mute local DAW monitor output on this track while keeping remote broadcast active.",
      "tip:local_talkback": "Mixes remote listener talkback onto this track main output (disable if routing via Remote TB Out bus or hardware out).",
      "tip:allow_daw_video": "Allow remote listeners to view the host DAW window (OFF by default for privacy).",
      "tip:allow_cam_video": "Allow remote listeners to view studio cameras (OFF by default for privacy).",
      "tip:allow_talkback": "Allow remote listeners to talk back to the control room.",
    },
  };

  var DEFAULT_RELAY = "ws://127.0.0.1:18420";
  var WEBSITE = "https://tovel.example/";
  var JPEG_PREFIX = "data:image/jpeg;base64,";

  // ---- small helpers -------------------------------------------------------------------
  function $(id) { return document.getElementById(id); }
  function isObj(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }
  function fin(v) { return typeof v === "number" && isFinite(v); }
  function num(v, d) { return fin(v) ? v : d; }
  function str(v) { return typeof v === "string" ? v : ""; }
  function arr(v) { return Array.isArray(v) ? v : []; }
  function copy(v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); }
  function noop() {}
  function pad2(n) { return (n < 10 ? "0" : "") + n; }
  function clamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }
  // Remote names can be very long; the page shows a bounded piece of them.
  function shown(text, max) { text = str(text); return text.length > (max || 200) ? text.slice(0, max || 200) : text; }

  function setText(node, text) {
    text = String(text);
    if (node && node.textContent !== text) node.textContent = text;
  }
  function setAttr(node, name, value) {
    if (!node) return;
    if (value === null || value === false || value === undefined) {
      if (node.hasAttribute(name)) node.removeAttribute(name);
      return;
    }
    value = value === true ? "" : String(value);
    if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  }
  function showEl(node, on) { if (node && node.hidden === !!on) node.hidden = !on; }
  function setClass(node, name, on) { if (node && node.classList.contains(name) !== !!on) node.classList.toggle(name, !!on); }
  function setStyle(node, name, value) { if (node && node.style[name] !== value) node.style[name] = value; }
  // A meter's fill covers its whole bar and carries the colour scale; the level reveals its part.
  function setLevel(node, fraction) {
    var value = fraction.toFixed(4);
    if (node && node.style.getPropertyValue("--level") !== value) node.style.setProperty("--level", value);
  }
  function make(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  // Controls that stay for the page's whole life (its markup's, and the scale and key choices
  // built at start-up), looked up once: a frame would otherwise search the whole document for
  // each group.
  var fixedNodes = {};
  function fixed(selector) {
    return fixedNodes[selector] || (fixedNodes[selector] = Array.from(document.querySelectorAll(selector)));
  }
  function setValueIfIdle(field, value) {
    if (document.activeElement === field) return;
    value = String(value);
    if (field.value !== value) field.value = value;
  }
  function oneDecimalDb(v) { return (v >= 0 ? "+" : "") + v.toFixed(1) + " dB"; }

  // ---- page state ----------------------------------------------------------------------
  var UI_DEFAULTS = {
    language: "zh", theme: "dark", finish: "matte", tips: "follow", scale: 0.65, pttKey: "Ctrl+KeyQ",
    globalPttEnabled: true, clockDisplay: "both", collapsed: false, onboardingDone: true,
  };
  function streamDefaults() {
    return {
      role: "send", active: false, status: "idle", error: "", listeners: 0, talkbackListeners: 0, bitrateKbps: 0,
      playheadMs: 0, hostBar: 0, hostBeat: 0, rxSampleRate: 0, rxBufferMs: 0, barBeatValid: false, barBeatText: "",
      roomConflict: false, globalPttEnabled: true, globalPttRegistered: false, globalPttSpec: "Ctrl+KeyQ", rxCodec: 1,
      talkbackActive: false, talkbackAuthor: "", localTalkback: true, talkbackDim: false, talkbackGain: -12,
      allowRemoteControl: false, allowTalkback: true, allowDawVideo: false, allowCameraVideo: false,
      remoteHasDawVideo: true, allowSameMachineLoopback: false, receiveVideoMask: 2, studioCameras: [],
      remoteVideoPeers: [], studioVideoTracks: [], onlinePeers: [], comments: [], roomId: "", roomKey: "",
      listenUrl: "", lanListenUrl: "", relayUrl: DEFAULT_RELAY,
      relaySupportsTalkback: true, relayNotice: "", sameProcessLoop: false, isPlaying: false, maxListeners: 0,
      e2eeActive: false, e2eeLocked: false, expiresAtUnix: 0, studioTb: {}, studioOut: {}, security: {},
    };
  }
  var STREAM_DEFAULTS = streamDefaults();

  var app = {
    values: {},
    schema: {},
    ui: copy(UI_DEFAULTS),
    stream: streamDefaults(),
    stateData: null,
    studioDevices: [],
    studioOutputDevices: [],
    pending: 0,
    gestureActive: false,
    inFlightMutations: 0,
    pendingSetValues: new Map(),
    configDirty: false,
  };

  // Members whose type differs from the default's are ignored, so a damaged snapshot keeps
  // the last good value (or the default) instead of breaking a panel.
  function mergeTyped(target, source, defaults) {
    if (!isObj(source)) return;
    Object.keys(source).forEach(function (key) {
      var v = source[key], d = defaults[key];
      if (d !== undefined) {
        if (Array.isArray(d)) { if (!Array.isArray(v)) return; }
        else if (typeof d === "number") { if (!fin(v)) return; }
        else if (isObj(d)) { if (!isObj(v)) return; }
        else if (typeof v !== typeof d) return;
      } else if (typeof v === "number" && !isFinite(v)) return;
      target[key] = v;
    });
  }

  // ---- the call road -------------------------------------------------------------------
  var bridge = window.TovelBridge ? window.TovelBridge.create({ functionName: "tovel", initialisationKey: "tovelListen" }) : { native: false };
  var native = !!bridge.native;
  var mock = null;
  var chain = Promise.resolve();

  function rawCall(command, data) {
    if (native) return bridge.call(command, data === undefined ? {} : data);
    return new Promise(function (resolve, reject) {
      var answer = mock.handle(command, data === undefined ? {} : copy(data));
      if (isObj(answer) && answer.error) reject(new Error(String(answer.error)));
      else resolve(copy(answer));
    });
  }

  function takeDeviceLists(snapshot) {
    var changed = false;
    if (Array.isArray(snapshot.studioDevices)) { app.studioDevices = snapshot.studioDevices.filter(isObj); changed = true; }
    if (Array.isArray(snapshot.studioOutputDevices)) { app.studioOutputDevices = snapshot.studioOutputDevices.filter(isObj); changed = true; }
    if (changed) renderDevicePickers();
  }

  // Every call goes this one way, one at a time in the order made. `pending` counts down on
  // every outcome before the answer is judged, so a time-out or a refusal never leaves it
  // raised (which would block every later snapshot).
  function send(command, data) {
    app.pending += 1;
    var call = chain.then(function () { return rawCall(command, data); });
    chain = call.then(noop, noop);
    return call.then(function (result) {
      app.pending -= 1;
      if (isObj(result)) {
        if (isObj(result.schema)) app.schema = result.schema;
        takeDeviceLists(result);
        if (result.values !== undefined && app.pending === 0 && !app.gestureActive && app.inFlightMutations === 0) sync(result);
      }
      return result;
    }, function (error) {
      app.pending -= 1;
      showNotice(error && error.message ? error.message : String(error));
      throw error;
    });
  }
  function fire(command, data) { return send(command, data).catch(noop); }

  function begin() {
    app.gestureActive = true;
    return fire("begin");
  }

  function end() {
    app.gestureActive = false;
    app.inFlightMutations += 1;
    var done = function () { app.inFlightMutations -= 1; };
    // With nothing queued "end" goes out at once, ahead of whatever the caller sends next.
    var sent = flushing || app.pendingSetValues.size ? drainQueue().then(function () { return send("end"); }) : send("end");
    return sent.then(done, done);
  }

  var flushScheduled = false;
  var flushing = null;
  var nextFrame = window.requestAnimationFrame ? window.requestAnimationFrame.bind(window) : function (f) { return setTimeout(f, 0); };

  function scheduleFlush() {
    if (flushScheduled || flushing) return;
    flushScheduled = true;
    nextFrame(flush);
  }
  function flush() {
    flushScheduled = false;
    if (flushing || !app.pendingSetValues.size) return;
    var entries = Array.from(app.pendingSetValues.entries());
    app.pendingSetValues.clear();
    flushing = Promise.all(entries.map(function (e) { return fire("set", { id: e[0], value: e[1] }); })).then(function () {
      flushing = null;
      if (app.pendingSetValues.size) scheduleFlush();
    });
  }
  function drainQueue() {
    if (flushing) return flushing.then(drainQueue);
    if (app.pendingSetValues.size) {
      flush();
      return drainQueue();
    }
    return Promise.resolve();
  }

  function setValue(id, value) {
    app.values[id] = value;
    redrawKnobs();
    if (app.gestureActive) {
      app.pendingSetValues.set(id, value);
      scheduleFlush();
    } else {
      fire("set", { id: id, value: value });
    }
  }

  function change(id, value) {
    app.values[id] = value;
    refreshAll();
    app.inFlightMutations += 1;
    var calls = [fire("begin"), fire("set", { id: id, value: value }), fire("end")];
    return Promise.all(calls).then(function () { app.inFlightMutations -= 1; });
  }

  function preference(key, value) {
    app.ui[key] = value;
    refreshAll();
    var relayout = key === "scale" || key === "collapsed";
    if (relayout) layout();
    placeDialogs();
    var data = {};
    data[key] = value;
    return send("ui", data).then(function () { if (relayout) layout(); }, noop);
  }

  function sync(snapshot) {
    if (!isObj(snapshot)) return;
    var values = {};
    if (isObj(snapshot.values))
      Object.keys(snapshot.values).forEach(function (k) { if (fin(snapshot.values[k])) values[k] = snapshot.values[k]; });
    app.values = values;
    mergeTyped(app.ui, snapshot.ui, UI_DEFAULTS);
    mergeTyped(app.stream, snapshot.stream, STREAM_DEFAULTS);
    takeDeviceLists(snapshot);
    app.stateData = snapshot;
    refreshAll();
  }

  function onFrame(frame) {
    if (!isObj(frame)) return;
    if (app.pending === 0 && !app.gestureActive && app.inFlightMutations === 0 && frame.values !== undefined) {
      sync(frame);
    } else if (isObj(frame.stream)) {
      mergeTyped(app.stream, frame.stream, STREAM_DEFAULTS);
      refreshStream();
    }
    if (isObj(frame.meter)) feedMeters(frame.meter);
    if (isObj(frame.videoFrames)) feedVideo(frame.videoFrames);
    page.frames += 1;
  }

  // ---- notice --------------------------------------------------------------------------
  var noticeTimer = 0;
  // The family's base sheet shows a notice by its `visible` class (it fades in and out).
  function showNotice(text, sticky) {
    var node = $("notice");
    setText(node, text);
    node.classList.add("visible");
    clearTimeout(noticeTimer);
    if (!sticky) noticeTimer = setTimeout(function () { node.classList.remove("visible"); }, 3500);
  }

  // ---- languages -----------------------------------------------------------------------
  function t(key, language) {
    var lang = language || app.ui.language;
    var zh = TEXTS.zh[key], ja = TEXTS.ja[key], en = TEXTS.en[key];
    if (lang === "zh") return zh !== undefined ? zh : key;
    if (lang === "ja") return ja !== undefined ? ja : en !== undefined ? en : key;
    if (lang === "en") return en !== undefined ? en : key;
    return key.indexOf("tip:") === 0 && en !== undefined ? en : key;
  }
  function pick(zh, en, ja, language) {
    var lang = language || app.ui.language;
    return lang === "zh" ? zh : lang === "ja" ? ja : en;
  }
  function tipLanguage() {
    var tips = app.ui.tips;
    return tips === "zh" || tips === "en" || tips === "ja" ? tips : app.ui.language;
  }

  var textNodes = null, tipNodes = null, labelNodes = null, appliedLanguage = "";
  function applyLanguage() {
    if (!textNodes) {
      textNodes = Array.from(document.querySelectorAll("[data-t]"));
      tipNodes = Array.from(document.querySelectorAll("[data-tip]"));
      labelNodes = Array.from(document.querySelectorAll("[data-label]"));
    }
    // The marked texts change with the two language choices only, not with every frame.
    var applied = app.ui.language + "|" + app.ui.tips + "|" + tipNodes.length;
    if (applied === appliedLanguage) return;
    appliedLanguage = applied;
    textNodes.forEach(function (node) { setText(node, t(node.getAttribute("data-t"))); });
    // Icon-only buttons name themselves in the interface language; their tip stays the description.
    labelNodes.forEach(function (node) { setAttr(node, "aria-label", t(node.getAttribute("data-label"))); });
    var tipLang = tipLanguage();
    tipNodes.forEach(function (node) { applyTip(node, tipLang); });
    setAttr(document.documentElement, "lang", app.ui.language);
  }
  function applyTip(node, tipLang) {
    var key = node.getAttribute("data-tip");
    var text = t(key, tipLang || tipLanguage());
    setAttr(node, key.indexOf("tip:") === 0 ? "aria-description" : "aria-label", text);
  }

  // ---- layout and dialogs --------------------------------------------------------------
  var page = { ready: false, frames: 0, scale: 1 };

  function isStandalone() { return !!(app.stateData && app.stateData.isStandalone === true); }
  function role() { return isStandalone() || app.stream.role === "receive" ? "receive" : "send"; }

  function layout() {
    var box = $("app");
    var bar = isStandalone() ? 28 : 0;
    showEl($("title-bar"), bar > 0);
    var collapsed = app.ui.collapsed === true;
    var dw = collapsed ? 680 : 1100, dh = collapsed ? 106 : 700;
    setClass(box, "collapsed", collapsed);
    showEl($("mini"), collapsed);
    showEl($("instrument"), !collapsed);
    var w = window.innerWidth, h = window.innerHeight;
    var avail = Math.max(1, h - bar);
    var s = Math.min(w / dw, avail / dh);
    page.scale = s;
    setStyle(box, "width", dw + "px");
    setStyle(box, "height", dh + "px");
    setStyle(box, "transform", "scale(" + s + ")");
    setStyle(box, "left", (w - dw * s) / 2 + "px");
    setStyle(box, "top", bar + (avail - dh * s) / 2 + "px");
    placeDialogs();
    if (!collapsed) {
      redrawKnobs(true);
      drawStrip(true);
    }
  }

  function dialogs() { return Array.from(document.querySelectorAll("dialog")); }
  function anyDialogOpen() { return dialogs().some(function (d) { return d.open; }); }

  function placeDialog(d) {
    var s = page.scale, inset = isStandalone() ? 28 : 0;
    var w = window.innerWidth, h = window.innerHeight;
    setStyle(d, "position", "fixed");
    setStyle(d, "margin", "0px");
    setStyle(d, "transformOrigin", "0 0");
    setStyle(d, "transform", "scale(" + s + ")");
    setStyle(d, "maxHeight", Math.max(64, (h - inset) / s - 24) + "px");
    setStyle(d, "maxWidth", Math.max(64, w / s - 32) + "px");
    setStyle(d, "right", "auto");
    setStyle(d, "bottom", "auto");
    var dw = d.offsetWidth * s, dh = d.offsetHeight * s, left, top;
    if (d.id === "settings-dialog") {
      left = Math.max(8, w - dw - 16 * s);
      top = Math.max(inset + 8, inset + 12 * s);
    } else {
      left = Math.max(8, (w - dw) / 2);
      top = Math.max(inset + 8, inset + (h - inset - dh) / 2);
    }
    setStyle(d, "left", left + "px");
    setStyle(d, "top", top + "px");
  }
  function placeDialogs() { dialogs().forEach(function (d) { if (d.open) placeDialog(d); }); }

  function closeAllDialogs() { dialogs().forEach(function (d) { if (d.open) d.close(); }); }

  function openDialog(id, prepare) {
    hideTooltip();
    stopCapture();
    closeAllDialogs();
    end();
    if (prepare) prepare();
    var d = $(id);
    if (!d.open) d.showModal();
    placeDialog(d);
  }

  function bindDialogs() {
    dialogs().forEach(function (d) {
      d.addEventListener("click", function (e) {
        if (e.target.closest("[data-close]")) { d.close(); return; }
        if (e.target.closest("[data-back-settings]")) { openSettings(); return; }
        if (e.target !== d) return;
        var r = d.getBoundingClientRect();
        if (e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom) d.close();
      });
      d.addEventListener("close", function () { hideTooltip(); });
      d.addEventListener("cancel", function () { hideTooltip(); });
    });
  }

  // ---- icons ---------------------------------------------------------------------------
  var ICONS = {
    gear: "M12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7zm8.6 4.9-1.9-.3a6.9 6.9 0 0 1-.7 1.7l1.1 1.6-1.6 1.6-1.6-1.1c-.5.3-1.1.6-1.7.7l-.3 1.9h-2.2l-.3-1.9a6.9 6.9 0 0 1-1.7-.7l-1.6 1.1-1.6-1.6 1.1-1.6a6.9 6.9 0 0 1-.7-1.7l-1.9-.3v-2.2l1.9-.3c.1-.6.4-1.2.7-1.7L5.6 6.9l1.6-1.6 1.6 1.1c.5-.3 1.1-.6 1.7-.7l.3-1.9h2.2l.3 1.9c.6.1 1.2.4 1.7.7l1.6-1.1 1.6 1.6-1.1 1.6c.3.5.6 1.1.7 1.7l1.9.3z",
    collapse: "M5 14h14v2H5zM8 9l4-4 4 4h-3v4h-2V9z",
    expand: "M5 8h14v2H5zM8 15l4 4 4-4h-3v-4h-2v4z",
  };
  function replaceIcons() {
    Array.from(document.querySelectorAll("[data-icon]")).forEach(function (slot) {
      var d = ICONS[slot.getAttribute("data-icon")];
      if (!d) return;
      var ns = "http://www.w3.org/2000/svg";
      var svg = document.createElementNS(ns, "svg");
      svg.setAttribute("viewBox", "0 0 24 24");
      svg.setAttribute("class", "icon-svg");
      svg.setAttribute("aria-hidden", "true");
      var path = document.createElementNS(ns, "path");
      path.setAttribute("d", d);
      path.setAttribute("fill", "currentColor");
      svg.appendChild(path);
      slot.replaceWith(svg);
    });
  }

  // ---- knobs ---------------------------------------------------------------------------
  var KNOBS = {
    stream_gain: { zh: "推流增益", en: "Stream Gain", lo: "−24", hi: "+12", unit: "dB" },
    target_buffer: { zh: "听众缓冲", en: "Client Buffer", lo: "60", hi: "2000", unit: "ms" },
  };
  var knobs = {};
  var stone = null;
  var stoneState = "loading";

  function fnv1a(text) {
    var h = 2166136261;
    for (var i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 16777619) >>> 0;
    }
    return h >>> 0;
  }
  function stoneCrop(id) {
    var h = fnv1a(id);
    return { x: (h & 65535) % 291, y: ((((h >>> 16) * 7 + (h & 255) * 13) >>> 0) % 291) };
  }

  function schemaOf(id) {
    var d = isObj(app.schema[id]) ? app.schema[id] : {};
    var min = num(d.min, 0), max = num(d.max, 1);
    if (!(max > min)) max = min + 1;
    var skew = num(d.skew, 1);
    if (!(skew > 0)) skew = 1;
    return { min: min, max: max, step: num(d.step, 0), skew: skew, initial: num(d.initial, min) };
  }
  function toNorm(id, value) {
    var d = schemaOf(id);
    return Math.pow(clamp((value - d.min) / (d.max - d.min), 0, 1), d.skew);
  }
  function fromNorm(id, n) {
    var d = schemaOf(id);
    var v = d.min + (d.max - d.min) * Math.pow(clamp(n, 0, 1), 1 / d.skew);
    if (d.step > 0) v = d.min + Math.round((v - d.min) / d.step) * d.step;
    return clamp(v, d.min, d.max);
  }
  function knobValue(id) { return fin(app.values[id]) ? app.values[id] : schemaOf(id).initial; }

  function buildKnobs() {
    Object.keys(KNOBS).forEach(buildKnob);
    stone = new Image();
    stone.onload = function () { stoneState = "loaded"; redrawKnobs(true); };
    stone.onerror = function () { stoneState = "failed"; redrawKnobs(true); };
    stone.src = "textures/marble-black.png";
  }

  function buildKnob(id) {
    var column = $("knob-" + id);
    var label = make("span", "knob-label");
    var dial = make("div", "knob-dial");
    var canvas = make("canvas");
    var ends = make("div", "knob-ends");
    var readout = make("span", "knob-readout");
    dial.tabIndex = 0;
    dial.setAttribute("role", "slider");
    dial.setAttribute("data-tip", "tip:" + id);
    dial.appendChild(canvas);
    ends.appendChild(make("span", "", KNOBS[id].lo));
    ends.appendChild(make("span", "", KNOBS[id].hi));
    column.replaceChildren(label, dial, ends, readout);
    var knob = { id: id, label: label, dial: dial, canvas: canvas, readout: readout, drawn: "", drag: null };
    knobs[id] = knob;
    if (tipNodes) tipNodes.push(dial);

    var reset = function () {
      begin();
      setValue(id, schemaOf(id).initial);
      end();
    };
    dial.addEventListener("dblclick", reset);
    dial.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      if (e.altKey || e.metaKey || e.ctrlKey) { reset(); return; }
      dial.focus();
      begin();
      knob.drag = { y: e.clientY, n: toNorm(id, knobValue(id)) };
      try { dial.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
      e.preventDefault();
    });
    dial.addEventListener("pointermove", function (e) {
      if (!knob.drag) return;
      var per = (e.shiftKey ? 1200 : 240) * page.scale;
      knob.drag.n = clamp(knob.drag.n + (knob.drag.y - e.clientY) / per, 0, 1);
      knob.drag.y = e.clientY;
      setValue(id, fromNorm(id, knob.drag.n));
    });
    var release = function () {
      if (!knob.drag) return;
      knob.drag = null;
      end();
    };
    dial.addEventListener("pointerup", release);
    dial.addEventListener("pointercancel", release);
    dial.addEventListener("lostpointercapture", release);
    dial.addEventListener("wheel", function (e) {
      e.preventDefault();
      var delta = e.deltaY || e.deltaX;
      if (!delta) return;
      var stepN = e.shiftKey ? 0.002 : 0.01;
      begin();
      setValue(id, fromNorm(id, toNorm(id, knobValue(id)) - Math.sign(delta) * stepN));
      end();
    }, { passive: false });
    dial.addEventListener("keydown", function (e) {
      var n = toNorm(id, knobValue(id)), stepN = e.shiftKey ? 0.002 : 0.02, next;
      if (e.key === "ArrowUp" || e.key === "ArrowRight") next = n + stepN;
      else if (e.key === "ArrowDown" || e.key === "ArrowLeft") next = n - stepN;
      else if (e.key === "Home") next = 0;
      else if (e.key === "End") next = 1;
      else return;
      e.preventDefault();
      begin();
      setValue(id, fromNorm(id, next));
      end();
    });
  }

  function knobText(id) {
    var d = schemaOf(id), v = knobValue(id);
    return (d.step < 1 ? v.toFixed(1) : String(Math.round(v))) + " " + KNOBS[id].unit;
  }

  function redrawKnobs(force) {
    Object.keys(knobs).forEach(function (id) {
      var knob = knobs[id];
      var label = id === "target_buffer" && isStandalone() ? t("Listen Buffer") : app.ui.language === "zh" ? KNOBS[id].zh : KNOBS[id].en;
      setText(knob.label, label);
      setText(knob.readout, knobText(id));
      setAttr(knob.dial, "aria-valuenow", knobValue(id));
      // The dial's size is read again only after a layout, not on every frame.
      if (force || !knob.size) knob.size = Math.round(knob.dial.clientWidth) || 120;
      var size = knob.size;
      var tuple = [knobValue(id), app.values.quality, app.ui.language, "dark", "matte", size, stoneState].join("|");
      if (!force && tuple === knob.drawn) return;
      knob.drawn = tuple;
      drawKnob(knob, size);
    });
  }

  // The theme is fixed, so the style variables are read once (reading them per frame would
  // recalculate styles after every frame's writes).
  var cssVars = {};
  function cssVar(name, fallback) {
    if (!(name in cssVars)) cssVars[name] = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    return cssVars[name] || fallback;
  }

  function drawKnob(knob, size) {
    var canvas = knob.canvas;
    var ratio = Math.min(3, (window.devicePixelRatio || 1) * page.scale);
    var backing = Math.max(1, Math.round(size * ratio));
    if (canvas.width !== backing) { canvas.width = backing; canvas.height = backing; }
    setStyle(canvas, "width", size + "px");
    setStyle(canvas, "height", size + "px");
    var g = canvas.getContext("2d");
    if (!g) return;
    g.setTransform(backing / size, 0, 0, backing / size, 0, 0);
    g.clearRect(0, 0, size, size);
    var s = size, c = s / 2, r = 0.335 * s, ring = 0.43 * s;
    var start = 0.75 * Math.PI, travel = 1.5 * Math.PI;
    var n = toNorm(knob.id, knobValue(knob.id));
    var angle = start + n * travel;
    var accent = cssVar("--knob-accent", "") || cssVar("--accent", "#6a8fd6");

    if (stoneState === "loaded") {
      g.lineCap = "round";
      g.strokeStyle = "#0b0b0c"; g.lineWidth = 4;
      g.beginPath(); g.arc(c, c, ring, start, start + travel); g.stroke();
      g.strokeStyle = "rgba(255,255,255,0.07)"; g.lineWidth = 1;
      g.beginPath(); g.arc(c, c, ring + 3, start, start + travel); g.stroke();
      if (angle > start + 0.0001) {
        g.strokeStyle = accent; g.lineWidth = 2.4;
        g.beginPath(); g.arc(c, c, ring, start, angle); g.stroke();
        g.strokeStyle = "rgba(255,255,255,0.55)"; g.lineWidth = 0.7;
        g.beginPath(); g.arc(c, c, ring - 0.9, start, angle); g.stroke();
      }
      g.strokeStyle = "rgba(220,214,204,0.45)"; g.lineWidth = 1;
      for (var i = 0; i <= 8; i++) {
        var a = start + (i / 8) * travel, outer = ring + (i % 4 === 0 ? 7 : 5.5);
        g.beginPath();
        g.moveTo(c + Math.cos(a) * (ring + 4), c + Math.sin(a) * (ring + 4));
        g.lineTo(c + Math.cos(a) * outer, c + Math.sin(a) * outer);
        g.stroke();
      }
      g.fillStyle = "rgba(0,0,0,0.55)";
      g.beginPath(); g.arc(c, c, r + 4, 0, 2 * Math.PI); g.fill();
      g.save();
      g.shadowColor = "rgba(0,0,0,0.7)"; g.shadowBlur = 8; g.shadowOffsetY = 3;
      g.fillStyle = "#141315";
      g.beginPath(); g.arc(c, c, r, 0, 2 * Math.PI); g.fill();
      g.restore();
      g.save();
      g.beginPath(); g.arc(c, c, r, 0, 2 * Math.PI); g.clip();
      g.translate(c, c); g.rotate(angle);
      var crop = stoneCrop(knob.id);
      g.drawImage(stone, crop.x, crop.y, 220, 220, -r, -r, 2 * r, 2 * r);
      g.restore();
      var shade = g.createRadialGradient(c - r * 0.45, c - r * 0.5, r * 0.1, c, c, r);
      shade.addColorStop(0, "rgba(255,255,255,0.16)");
      shade.addColorStop(1, "rgba(0,0,0,0.45)");
      g.fillStyle = shade;
      g.beginPath(); g.arc(c, c, r, 0, 2 * Math.PI); g.fill();
      g.strokeStyle = "rgba(255,255,255,0.12)"; g.lineWidth = 1.2;
      g.beginPath(); g.arc(c, c, r - 0.6, 0, 2 * Math.PI); g.stroke();
      var x0 = c + Math.cos(angle) * 0.48 * r, y0 = c + Math.sin(angle) * 0.48 * r;
      var x1 = c + Math.cos(angle) * 0.86 * r, y1 = c + Math.sin(angle) * 0.86 * r;
      [["rgba(0,0,0,0.8)", 3.2], [accent, 1.8], ["rgba(255,255,255,0.85)", 0.6]].forEach(function (p) {
        g.strokeStyle = p[0]; g.lineWidth = p[1];
        g.beginPath(); g.moveTo(x0, y0); g.lineTo(x1, y1); g.stroke();
      });
      return;
    }
    // Flat knob while the stone is not there.
    g.lineCap = "round";
    g.strokeStyle = cssVar("--knob-track", "#2a2a2e"); g.lineWidth = 4;
    g.beginPath(); g.arc(c, c, ring, start, start + travel); g.stroke();
    if (angle > start + 0.0001) {
      g.strokeStyle = accent; g.lineWidth = 3;
      g.beginPath(); g.arc(c, c, ring, start, angle); g.stroke();
    }
    g.strokeStyle = cssVar("--knob-tick", "#5a5a60"); g.lineWidth = 1;
    for (var k = 0; k <= 8; k++) {
      var b = start + (k / 8) * travel, o = ring + (k % 4 === 0 ? 7 : 5.5);
      g.beginPath(); g.moveTo(c + Math.cos(b) * (ring + 4), c + Math.sin(b) * (ring + 4)); g.lineTo(c + Math.cos(b) * o, c + Math.sin(b) * o); g.stroke();
    }
    var body = g.createLinearGradient(0, c - r, 0, c + r);
    body.addColorStop(0, cssVar("--knob-top", "#3a393c"));
    body.addColorStop(1, cssVar("--knob-bottom", "#1c1b1d"));
    g.save();
    g.shadowColor = cssVar("--knob-shadow", "rgba(0,0,0,0.6)"); g.shadowBlur = 8; g.shadowOffsetY = 3;
    g.fillStyle = body;
    g.beginPath(); g.arc(c, c, r, 0, 2 * Math.PI); g.fill();
    g.restore();
    g.strokeStyle = cssVar("--knob-edge", "rgba(255,255,255,0.1)"); g.lineWidth = 1;
    g.beginPath(); g.arc(c, c, r, 0, 2 * Math.PI); g.stroke();
    g.strokeStyle = cssVar("--knob-pointer", "#ece9e4"); g.lineWidth = s > 90 ? 2.5 : 2;
    g.beginPath();
    g.moveTo(c + Math.cos(angle) * 0.52 * r, c + Math.sin(angle) * 0.52 * r);
    g.lineTo(c + Math.cos(angle) * 0.86 * r, c + Math.sin(angle) * 0.86 * r);
    g.stroke();
  }

  // ---- meters --------------------------------------------------------------------------
  var peaks = { input: -100, output: -100 };
  var levelHistory = [];
  function meterPos(db) { return clamp((db + 60) / 60, 0, 1); }
  function dbOf(v) { return fin(v) ? v : -100; }
  function dbText(v) { return v <= -99 ? "−∞" : v.toFixed(1); }

  var meterNodes = null;
  function feedMeters(m) {
    var levels = { input: dbOf(m.input), output: dbOf(m.output) };
    if (!meterNodes) {
      meterNodes = ["input", "output"].map(function (key) {
        var meter = document.querySelector('.meter[data-meter="' + key + '"]');
        return { key: key, fill: meter.querySelector(".meter-fill"), peak: meter.querySelector(".meter-peak"), readout: meter.querySelector(".meter-readout") };
      });
    }
    meterNodes.forEach(function (nodes) {
      var key = nodes.key, v = levels[key];
      peaks[key] = Math.max(peaks[key], v);
      setLevel(nodes.fill, meterPos(v));
      setStyle(nodes.peak, "bottom", (meterPos(peaks[key]) * 100).toFixed(2) + "%");
      setStyle(nodes.peak, "opacity", peaks[key] > -60 ? "0.8" : "0");
      setText(nodes.readout, dbText(peaks[key] > -99 ? peaks[key] : v));
      setClass(nodes.readout, "clipped", peaks[key] > -0.1);
    });
    levelHistory.push(levels);
    if (levelHistory.length > 140) levelHistory.shift();
    drawStrip();
    var mic = dbOf(m.studioMic);
    setLevel($("mic-level-bar"), meterPos(mic));
    setLevel($("io-mic-bar"), meterPos(mic));
    setText($("io-mic-text"), mic <= -99 ? "−∞" : mic.toFixed(1) + " dB");
    setLevel($("mini-in"), meterPos(levels.input));
    setLevel($("mini-out"), meterPos(levels.output));
  }

  function resetPeaks() {
    peaks.input = -100;
    peaks.output = -100;
    feedMeters({ input: -100, output: -100, studioMic: -100 });
  }

  // The strip's size is read after a layout (and on a role change), never per frame, where
  // reading it would force a layout after every frame's writes.
  var stripSize = null;
  function drawStrip(measure) {
    var canvas = $("level-strip");
    if (!canvas || app.ui.collapsed) return;
    if (measure || !stripSize) stripSize = { w: canvas.clientWidth, h: canvas.clientHeight, role: role() };
    var w = stripSize.w, h = stripSize.h;
    if (!w || !h) return;
    var ratio = Math.min(2, window.devicePixelRatio || 1);
    var bw = Math.round(w * ratio), bh = Math.round(h * ratio);
    if (canvas.width !== bw || canvas.height !== bh) { canvas.width = bw; canvas.height = bh; }
    var g = canvas.getContext("2d");
    if (!g) return;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, w, h);
    g.strokeStyle = "rgba(255,255,255,0.08)"; g.lineWidth = 1;
    g.beginPath(); g.moveTo(0, h / 2); g.lineTo(w, h / 2); g.stroke();
    if (levelHistory.length < 2) return;
    var line = function (key, colour, width) {
      g.strokeStyle = colour; g.lineWidth = width;
      g.beginPath();
      levelHistory.forEach(function (p, i) {
        var x = (i / (levelHistory.length - 1)) * w, y = h - meterPos(p[key]) * (h - 6) - 3;
        if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
      });
      g.stroke();
    };
    line("input", cssVar("--muted", "#8a8680"), 1.2);
    line("output", cssVar("--knob-accent", "") || "#386a84", 2);
  }

  // ---- clock ---------------------------------------------------------------------------
  function timecode(ms) {
    ms = fin(ms) ? Math.max(0, ms) : 0;
    var secs = Math.floor(ms / 1000);
    return pad2(Math.floor(secs / 60)) + ":" + pad2(secs % 60) + "." + Math.floor((ms % 1000) / 100);
  }
  function barBeatParts(s) {
    if (s.barBeatValid !== true) return { bar: "--", beat: "-" };
    if (fin(s.hostBar) && fin(s.hostBeat) && s.hostBar >= 1 && s.hostBeat >= 1)
      return { bar: String(Math.floor(s.hostBar)), beat: String(Math.floor(s.hostBeat)) };
    var text = str(s.barBeatText).trim();
    var m = /(\d+)\s*[|.:\/]\s*(\d+)/.exec(text);
    if (m) return { bar: m[1], beat: m[2] };
    return { bar: text, beat: "" };
  }
  function clockMode() {
    var mode = app.ui.clockDisplay;
    return mode === "bar" || mode === "time" || mode === "both" ? mode : "both";
  }
  function clockText(s) {
    var tc = timecode(s.playheadMs), text = str(s.barBeatText), valid = s.barBeatValid === true;
    var mode = clockMode();
    if (mode === "bar") return valid && text ? text : tc;
    if (mode === "time") return tc;
    return valid ? text + " · " + tc : tc;
  }
  function cycleClock() {
    var order = ["both", "bar", "time"];
    preference("clockDisplay", order[(order.indexOf(clockMode()) + 1) % 3]);
  }
  function refreshClock() {
    var s = app.stream, parts = barBeatParts(s), tc = timecode(s.playheadMs);
    setText($("clock-chip"), clockText(s));
    [["rt-bar", "rt-beat", "rt-time", "receive-transport"], ["mini-bar", "mini-beat", "mini-time", "mini-clock"]].forEach(function (ids) {
      setText($(ids[0]), shown(parts.bar, 40));
      setText($(ids[1]), parts.beat || "-");
      setText($(ids[2]), tc);
      var box = $(ids[3]);
      setAttr(box, "data-mode", clockMode());
      setAttr(box, "data-playing", s.isPlaying === true ? "true" : "false");
      setAttr(box, "data-valid", s.barBeatValid === true ? "true" : "false");
    });
  }

  // ---- header and card -----------------------------------------------------------------
  var STATUS_WORDS = ["IDLE", "CONNECTING", "WAITING", "LIVE", "LISTENING", "RECONNECTING", "ERROR"];
  function statusWord(s) {
    var word = str(s.status).toUpperCase();
    if (word === "LIVE" && role() === "receive") word = "LISTENING";
    return STATUS_WORDS.indexOf(word) >= 0 ? t(word) : shown(str(s.status), 40);
  }
  function codecName(codec) {
    return codec === 3 ? "Opus 192k" : codec === 0 ? "ADPCM 384k" : codec === 2 ? t("24-bit Lossless") : "PCM 16-bit";
  }

  function refreshHeader() {
    var s = app.stream, doc = document.documentElement, box = $("instrument");
    var r = role();
    setAttr(box, "data-role", r);
    setAttr(doc, "data-role", r);
    setAttr(box, "data-quality", fin(app.values.quality) ? Math.round(app.values.quality) : 1);
    setAttr(doc, "data-standalone", isStandalone() ? "true" : "false");
    setAttr(doc, "data-theme", "dark");
    setAttr(doc, "data-finish", "matte");
    fixed("[data-role-value]").forEach(function (b) {
      var on = b.getAttribute("data-role-value") === r;
      setClass(b, "selected", on);
      setAttr(b, "aria-checked", on ? "true" : "false");
    });
    var q = fin(app.values.quality) ? Math.round(app.values.quality) : 1;
    fixed("[data-quality-value]").forEach(function (b) {
      var on = Number(b.getAttribute("data-quality-value")) === q;
      setClass(b, "selected", on);
      setAttr(b, "aria-checked", on ? "true" : "false");
    });
    var status = str(s.status) || "idle";
    [$("status-pill"), $("mini-status")].forEach(function (pill) {
      setText(pill, statusWord(s));
      setAttr(pill, "data-status", status);
    });
    setText($("chip-bitrate"), Math.round(num(s.bitrateKbps, 0)) + " kbps");
    var listeners = String(Math.round(num(s.listeners, 0))) + (num(s.maxListeners, 0) > 0 ? "/" + Math.round(s.maxListeners) : "");
    setText($("chip-listeners"), listeners + " " + t("listeners"));
    setText($("chip-buffer"), Math.round(num(s.rxBufferMs, 0)) + " ms");
    var rate = num(s.rxSampleRate, 0);
    setText($("rx-badge"), rate > 0 ? codecName(s.rxCodec) + " · " + (rate / 1000).toFixed(1) + "kHz" : s.active ? t("WAITING") : "--");
    var tb = $("talkback-badge");
    showEl(tb, s.talkbackActive === true);
    if (s.talkbackActive === true)
      setText(tb, pick("对讲中 · ", "TALKBACK · ", "トークバック · ") + (shown(s.talkbackAuthor, 60) || pick("远端", "Remote", "リモート")));
    var main = $("main-action");
    setClass(main, "active", s.active === true);
    setText(main, t(r === "send" ? (s.active ? "Stop Broadcast" : "Start Broadcast") : s.active ? "Stop Listen" : "Start Listen"));
    setText($("mini-stream"), s.active ? pick("停止", "Stop", "停止") : r === "receive" ? pick("收听", "Listen", "受信") : pick("推流", "Live", "配信"));
    setText($("mini-room"), shown(s.roomId, 40) || "---");
    refreshClock();
  }

  // ---- connection, share and security --------------------------------------------------
  function isJoinLink(text) { return text.indexOf("://") >= 0 || text.indexOf("room=") >= 0; }

  // While a save of the fields is on its way, frames still carry the old room: they must not
  // write it back into a field the next save would read.
  var configInFlight = 0;
  function trackConfig(call) {
    configInFlight += 1;
    var done = function () { configInFlight -= 1; };
    call.then(done, done);
    return call;
  }

  function refreshConnection() {
    var s = app.stream;
    if (!app.configDirty && configInFlight === 0) {
      setValueIfIdle($("room-field"), str(s.roomId));
      var key = $("key-field");
      if (document.activeElement !== key && key.value !== str(s.roomKey)) key.value = str(s.roomKey);
      setValueIfIdle($("relay-field"), str(s.relayUrl));
    }
    setClass($("room-field"), "conflict", s.roomConflict === true);
    setAttr($("relay-field"), "placeholder", DEFAULT_RELAY);
    fixed("[data-share]").forEach(function (b) {
      var on = app.stream[b.getAttribute("data-share")] !== false;
      if (b.getAttribute("data-share") !== "allowTalkback") on = app.stream[b.getAttribute("data-share")] === true;
      setClass(b, "pressed", on);
      setAttr(b, "aria-pressed", on ? "true" : "false");
    });
  }

  function saveStreamConfig(silent) {
    app.configDirty = false;
    return trackConfig(send("streamConfig", {
      relayUrl: $("relay-field").value.trim() || DEFAULT_RELAY,
      roomId: $("room-field").value.trim(),
      roomKey: $("key-field").value,
    })).then(function (r) {
      if (!silent) showNotice(t("Config saved"));
      return r;
    });
  }
  function parseLink(withNotice) {
    app.configDirty = false;
    return trackConfig(send("parseJoinLink", { link: $("room-field").value.trim() })).then(function (r) {
      if (withNotice) showNotice(t("Link recognized and room applied"));
      return r;
    });
  }

  function mainAction() {
    var steps = Promise.resolve();
    if (isJoinLink($("room-field").value.trim())) steps = parseLink(false).catch(noop);
    return steps
      .then(function () { if (app.configDirty) return saveStreamConfig(true).catch(noop); })
      .then(function () { return fire("streamToggle", { active: !app.stream.active }); });
  }

  function copyText(text) {
    if (native) return send("copyClipboard", { text: text }).then(function () { showNotice(t("Link copied to clipboard")); }, noop);
    var fallback = function () {
      var area = make("textarea");
      area.value = text;
      area.setAttribute("readonly", "");
      area.style.position = "fixed";
      area.style.opacity = "0";
      document.body.appendChild(area);
      area.select();
      try { document.execCommand("copy"); } catch (e) { /* nothing more to try */ }
      area.remove();
    };
    var done = function () { showNotice(t("Link copied to clipboard")); };
    if (navigator.clipboard && navigator.clipboard.writeText)
      return navigator.clipboard.writeText(text).then(done, function () { fallback(); done(); });
    fallback();
    done();
    return Promise.resolve();
  }
  function copyLink(linkOf) {
    var before = app.configDirty ? saveStreamConfig(true).catch(noop) : Promise.resolve();
    return before.then(function () {
      var url = linkOf ? linkOf() : str(app.stream.listenUrl);
      if (url) return copyText(url);
    });
  }

  var MAX_CHOICES = [0, 1, 2, 4, 8, 16];
  var EXPIRE_CHOICES = [0, 30, 60, 180, 720, 1440];
  var secDraft = { e2eeEnabled: false, watermarkEnabled: false, maxListeners: 0, expireMinutes: 0 };

  function securityOf(s) {
    var sec = isObj(s.security) ? s.security : {};
    return {
      e2eeEnabled: sec.e2eeEnabled === true,
      watermarkEnabled: sec.watermarkEnabled === true,
      maxListeners: Math.round(num(sec.maxListeners, 0)),
      expireMinutes: Math.round(num(sec.expireMinutes, 0)),
    };
  }
  function fillSelect(select, options, selected) {
    var signature = JSON.stringify(options);
    if (select.getAttribute("data-signature") !== signature) {
      select.replaceChildren.apply(select, options.map(function (o) {
        var option = make("option", "", o[1]);
        option.value = String(o[0]);
        return option;
      }));
      select.setAttribute("data-signature", signature);
    }
    if (document.activeElement !== select && selected !== undefined && select.value !== String(selected)) select.value = String(selected);
  }
  function expireLabel(m) {
    if (m === 0) return t("Never");
    if (m < 60) return pick(m + " 分钟", m + " min", m + " 分");
    return pick(m / 60 + " 小时", m / 60 + (m === 60 ? " hour" : " hours"), m / 60 + " 時間");
  }
  function renderSecurityDialog() {
    setText($("sec-e2ee"), pick("端到端加密 (E2EE)", "End-to-End Encryption (E2EE)", "エンドツーエンド暗号化 (E2EE)"));
    setClass($("sec-e2ee"), "pressed", secDraft.e2eeEnabled);
    setClass($("sec-watermark"), "pressed", secDraft.watermarkEnabled);
    fillSelect($("sec-max"), MAX_CHOICES.map(function (n) { return [n, n === 0 ? t("Unlimited") : String(n)]; }), secDraft.maxListeners);
    fillSelect($("sec-expire"), EXPIRE_CHOICES.map(function (m) { return [m, expireLabel(m)]; }), secDraft.expireMinutes);
  }
  function sendSecurity() { return fire("securityOptions", copy(secDraft)); }

  function refreshSecurity() {
    var s = app.stream, sec = securityOf(s);
    // The closed dialog is rendered when it opens.
    if ($("security-dialog").open) renderSecurityDialog();
    else secDraft = sec;
    setClass($("security-btn"), "armed", sec.e2eeEnabled || sec.watermarkEnabled || sec.maxListeners > 0 || sec.expireMinutes > 0);
    var pill = $("e2ee-pill");
    var showPill = s.e2eeActive === true || s.e2eeLocked === true || sec.e2eeEnabled;
    showEl(pill, showPill);
    setText(pill, t(s.e2eeLocked === true ? "E2EE LOCKED" : "E2EE"));
    setClass(pill, "locked", s.e2eeLocked === true);
    setClass(pill, "armed", s.e2eeLocked !== true);
    refreshExpiry();
  }
  function expiryText(remaining) {
    var h = Math.floor(remaining / 3600), m = Math.floor((remaining % 3600) / 60), sec = remaining % 60;
    return h > 0 ? h + ":" + pad2(m) + ":" + pad2(sec) : pad2(Math.floor(remaining / 60)) + ":" + pad2(sec);
  }
  function refreshExpiry() {
    var pill = $("expiry-pill"), at = num(app.stream.expiresAtUnix, 0);
    showEl(pill, at > 0);
    if (!(at > 0)) return;
    var remaining = Math.max(0, Math.floor(at - Date.now() / 1000));
    setText(pill, expiryText(remaining));
    setClass(pill, "locked", remaining === 0);
    setClass(pill, "armed", remaining > 0);
  }

  function refreshStatusLine() {
    var s = app.stream, line = $("status-line"), text = "", kind = "";
    if (role() === "receive" && s.sameProcessLoop === true) {
      text = pick("检测到本机正在向同一房间推流：为防止对讲回灌，已自动静音本接收轨。可在「设置」中开启本机自环测试。",
        "Same-machine loopback detected: output auto-muted to avoid feedback. Allow local loopback test in Settings.",
        "同一マシンで同じルームへ配信中のため、ハウリング防止のため出力を消音しました。設定からループバックテストを有効にできます。");
      kind = "error";
    } else if (str(s.error) && (s.active === true || s.roomConflict === true)) {
      text = shown(s.error, 300);
      kind = "error";
    } else if (str(s.relayNotice) && s.active === true) {
      text = shown(s.relayNotice, 300);
      kind = s.relaySupportsTalkback === false ? "error" : "info";
    }
    showEl(line, !!text);
    setText(line, text);
    setAttr(line, "data-kind", kind || null);
  }

  // ---- settings ------------------------------------------------------------------------
  var SCALES = [0.5, 0.65, 0.75, 0.85, 1, 1.15, 1.25, 1.5];
  function refreshSettings() {
    var v = app.values, s = app.stream;
    var muted = num(v.local_mute, 0) > 0.5;
    var lm = $("local-mute");
    setClass(lm, "pressed", muted);
    setText(lm, t(muted ? "Local DAW Muted" : "Passthrough Active"));
    [$("set-return"), $("return-toggle"), $("mini-return")].forEach(function (b) { setClass(b, "pressed", s.localTalkback !== false); });
    setClass($("loopback-toggle"), "pressed", s.allowSameMachineLoopback === true);
    Array.from(document.querySelectorAll("button[data-language]")).forEach(function (b) { setClass(b, "selected", b.getAttribute("data-language") === app.ui.language); });
    fixed("[data-tips]").forEach(function (b) { setClass(b, "selected", b.getAttribute("data-tips") === app.ui.tips); });
    var scale = fin(app.ui.scale) ? app.ui.scale : 0.65;
    fixed("[data-scale]").forEach(function (b) {
      setClass(b, "selected", Math.abs(Number(b.getAttribute("data-scale")) - scale) < 0.001);
    });
  }
  function buildScaleChoice() {
    var row = $("scale-choice");
    row.replaceChildren.apply(row, SCALES.map(function (s) {
      var b = make("button", "chip-toggle", Math.round(s * 100) + " %");
      b.type = "button";
      b.setAttribute("data-scale", String(s));
      return b;
    }));
  }
  function openSettings() { openDialog("settings-dialog"); }

  // ---- standalone audio device dialog --------------------------------------------------
  var audioState = {};
  function renderAudio(stateObj) {
    audioState = isObj(stateObj) ? stateObj : {};
    var a = audioState;
    var outputs = arr(a.outputDevices).filter(function (n) { return typeof n === "string"; });
    fillSelect($("audio-output"), outputs.map(function (n) { return [n, shown(n, 120)]; }), str(a.outputDeviceName));
    var names = arr(a.outputChannelNames);
    showEl($("audio-pair-row"), names.length > 2);
    var pairs = [];
    for (var i = 0; i < Math.ceil(names.length / 2); i++) {
      var first = typeof names[2 * i] === "string" ? names[2 * i] : String(2 * i + 1);
      var second = names[2 * i + 1];
      pairs.push([i, typeof second === "string" ? first + " + " + second : first]);
    }
    var pair = clamp(Math.round(num(a.activeOutputPair, 0)), 0, Math.max(0, pairs.length - 1));
    fillSelect($("audio-pair"), pairs, pair);
    var rates = arr(a.sampleRates).filter(fin);
    if (!rates.length) rates = [44100, 48000, 88200, 96000];
    // With no device open the application reports a rate and a size of 0: the defaults stand
    // for them, else both choices would show blank.
    var rateNow = num(a.sampleRate, 0) > 0 ? a.sampleRate : 48000;
    var sizeNow = num(a.bufferSize, 0) > 0 ? a.bufferSize : 512;
    fillSelect($("audio-rate"), rates.map(function (r) {
      var k = r / 1000;
      return [Math.round(r), (Math.round(r) % 1000 === 0 ? String(Math.round(k)) : k.toFixed(1)) + " kHz"];
    }), Math.round(rateNow));
    var sizes = arr(a.bufferSizes).filter(fin);
    if (!sizes.length) sizes = [128, 256, 512, 1024];
    var rate = Math.max(8000, rateNow);
    fillSelect($("audio-buffer"), sizes.map(function (n) { return [n, n + " samples (" + (n / rate * 1000).toFixed(1) + " ms)"]; }), Math.round(sizeNow));
    var error = str(a.error).trim();
    showEl($("audio-error"), !!error);
    setText($("audio-error"), error);
  }
  function audioCall(command, data) {
    return send(command, data).then(renderAudio, function (e) {
      showEl($("audio-error"), true);
      setText($("audio-error"), e.message);
    });
  }
  function bindAudioDialog() {
    $("audio-device-btn").addEventListener("click", function () {
      openDialog("audio-dialog", function () { renderAudio(audioState); });
      audioCall("getStandaloneAudio");
    });
    $("audio-output").addEventListener("change", function (e) { audioCall("setStandaloneAudio", { outputDeviceName: e.target.value }); });
    $("audio-pair").addEventListener("change", function (e) { audioCall("setStandaloneAudio", { outputPairIndex: Number(e.target.value) }); });
    $("audio-rate").addEventListener("change", function (e) { audioCall("setStandaloneAudio", { sampleRate: Number(e.target.value) }); });
    $("audio-buffer").addEventListener("change", function (e) { audioCall("setStandaloneAudio", { bufferSize: Number(e.target.value) }); });
    $("audio-refresh").addEventListener("click", function () { audioCall("getStandaloneAudio"); });
    $("audio-test").addEventListener("click", function () { fire("playStandaloneTestSound"); });
  }

  // ---- push-to-talk keys ---------------------------------------------------------------
  var MODIFIERS = ["Ctrl", "Alt", "Shift", "Meta"];
  var MODIFIER_CODES = ["ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight", "MetaLeft", "MetaRight"];
  var PUNCTUATION = { Backquote: "`", Backslash: "\\", BracketLeft: "[", BracketRight: "]", Minus: "-", Equal: "=", Semicolon: ";", Quote: "'", Comma: ",", Period: ".", Slash: "/" };
  var DANGEROUS = ["KeyQ", "KeyW", "KeyS", "KeyH", "KeyM", "KeyN", "KeyO", "KeyP"];

  function allowedCode(code) {
    return /^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) || /^F([1-9]|1[0-2])$/.test(code) || code === "Space" || PUNCTUATION.hasOwnProperty(code);
  }
  function parseKeySpec(spec) {
    var text = (typeof spec === "string" && spec ? spec : "Ctrl+KeyQ").trim();
    if (!text || text === "None") return null;
    var parts = text.split("+").filter(function (p) { return p.length > 0; });
    if (!parts.length) return null;
    var code = parts[parts.length - 1];
    if (!allowedCode(code)) return null;
    var result = { code: code, Ctrl: false, Alt: false, Shift: false, Meta: false };
    for (var i = 0; i < parts.length - 1; i++) {
      if (MODIFIERS.indexOf(parts[i]) < 0) return null;
      result[parts[i]] = true;
    }
    return result;
  }
  function keyLabel(code) {
    if (/^Key[A-Z]$/.test(code)) return code.slice(3);
    if (/^Digit[0-9]$/.test(code)) return code.slice(5);
    if (PUNCTUATION.hasOwnProperty(code)) return PUNCTUATION[code];
    return code;
  }
  function formatKeySpec(spec) {
    var k = parseKeySpec(spec);
    if (!k) return "";
    var parts = [];
    if (k.Ctrl) parts.push("Ctrl");
    if (k.Alt) parts.push("Opt");
    if (k.Shift) parts.push("Shift");
    if (k.Meta) parts.push("Cmd");
    parts.push(keyLabel(k.code));
    return parts.join("+");
  }
  function specFromEvent(e) {
    if (MODIFIER_CODES.indexOf(e.code) >= 0 || !allowedCode(e.code)) return null;
    var parts = [];
    if (e.ctrlKey) parts.push("Ctrl");
    if (e.altKey) parts.push("Alt");
    if (e.shiftKey) parts.push("Shift");
    if (e.metaKey) parts.push("Meta");
    parts.push(e.code);
    return parts.join("+");
  }
  function keyMatches(e, spec) {
    var k = parseKeySpec(spec);
    return !!k && e.code === k.code && e.ctrlKey === k.Ctrl && e.altKey === k.Alt && e.shiftKey === k.Shift && e.metaKey === k.Meta;
  }
  function dangerousSpec(spec) {
    var k = parseKeySpec(spec);
    return !!k && k.Meta && !k.Ctrl && !k.Alt && !k.Shift && DANGEROUS.indexOf(k.code) >= 0;
  }
  function globalEligible(spec) {
    var k = parseKeySpec(spec);
    return !!k && !dangerousSpec(spec) && (/^F\d+$/.test(k.code) || k.Ctrl || k.Alt || k.Meta);
  }
  function pttSpec() { return typeof app.ui.pttKey === "string" ? app.ui.pttKey : "Ctrl+KeyQ"; }

  // ---- talkback ------------------------------------------------------------------------
  var ptt = { held: false, wasLatched: false, latchedDuringHold: false, code: "" };
  function tb() { return isObj(app.stream.studioTb) ? app.stream.studioTb : {}; }
  function autoMode() { return tb().triggerMode === 2; }

  function pttPress(pressed) {
    if (pressed && num(tb().sourceMode, 0) === 0) { openIoDialog(); return; }
    if (pressed === ptt.held) return;
    ptt.held = pressed;
    var studio = tb();
    if (pressed) {
      ptt.wasLatched = studio.latched === true;
      ptt.latchedDuringHold = false;
      fire("studioMicPtt", { pressed: true });
      return;
    }
    ptt.code = "";
    if (ptt.wasLatched && !ptt.latchedDuringHold) {
      studio.latched = false;
      studio.pttPressed = false;
      refreshTalkback();
      fire("studioMicLatch", { latched: false });
    } else {
      fire("studioMicPtt", { pressed: false });
    }
  }
  function pressLatch() {
    var studio = tb();
    if (num(studio.sourceMode, 0) === 0) { openIoDialog(); return; }
    var next = studio.latched !== true;
    if (ptt.held && next) ptt.latchedDuringHold = true;
    if (!next) { ptt.held = false; ptt.code = ""; }
    studio.latched = next;
    if (!next) studio.pttPressed = false;
    refreshTalkback();
    fire("studioMicLatch", { latched: next });
  }
  function pressAutoMute() {
    var studio = tb();
    studio.transportAutoMuted = studio.transportAutoMuted !== true;
    refreshTalkback();
    fire("studioMicTransportMute", { muted: studio.transportAutoMuted });
  }
  function bindPttButton(button) {
    button.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      try { button.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
      pttPress(true);
    });
    var up = function () { if (ptt.held) pttPress(false); };
    button.addEventListener("pointerup", up);
    button.addEventListener("pointercancel", up);
    button.addEventListener("lostpointercapture", up);
  }

  function refreshTalkback() {
    var studio = tb(), spec = pttSpec();
    var formatted = formatKeySpec(spec);
    var suffix = formatted ? " (" + formatted + ")" : "";
    var auto = autoMode();
    var live = studio.transmitting === true || (auto && studio.transportAutoOpen === true);
    var held = studio.pttPressed === true || studio.latched === true;
    var label;
    if (!auto) label = held ? t("Speaking…") : pick("按住对线上讲", "Hold to Talk", "長押しでトーク") + suffix;
    else if (studio.pttPressed === true) label = t("Override Live…");
    else if (studio.transportAutoMuted === true) label = pick("已临时闭麦", "Auto-Muted", "一時ミュート") + suffix;
    else if (studio.transportAutoOpen === true) label = t("Auto-Open Live");
    else if (studio.hostTransportRunning === true) label = pick("播录自动闭麦", "Playback Muted", "再生中ミュート") + suffix;
    else label = t("Auto-Open Armed");
    var button = $("ptt-btn"), mini = $("mini-ptt");
    setText(button, label);
    setText(mini, live ? pick("通话中…", "LIVE…", "通話中…") : pick("对讲", "Talk", "通話") + suffix);
    [button, mini].forEach(function (b) {
      setClass(b, "transmitting", live);
      setClass(b, "pressed", held);
    });
    var latch = $("latch-btn");
    showEl(latch, !auto);
    setText(latch, t(studio.latched === true ? "Locked" : "Lock"));
    setClass(latch, "pressed", studio.latched === true);
    var autoMute = $("automute-btn");
    showEl(autoMute, auto);
    setText(autoMute, t(studio.transportAutoMuted === true ? "Resume Auto" : "Mute Auto-Open"));
    setClass(autoMute, "pressed", studio.transportAutoMuted === true);
    var miniLatch = $("mini-latch");
    setText(miniLatch, auto ? t(studio.transportAutoMuted === true ? "Resume Auto" : "Mute Auto-Open") : t(studio.latched === true ? "Locked" : "Lock"));
    setText($("mic-chip"), shown(studio.summary, 60) || t("Mic Setup"));
    var gain = num(app.stream.talkbackGain, -12);
    [["return-level", "return-level-text"], ["io-return-level", "io-return-text"]].forEach(function (ids) {
      setValueIfIdle($(ids[0]), gain);
      if (document.activeElement !== $(ids[0])) setText($(ids[1]), oneDecimalDb(gain));
    });
    refreshHotkeyStatus();
    if ($("io-dialog").open) renderIoDialog();
  }

  function setReturnLevel(value) {
    var v = clamp(Math.round(value * 2) / 2, -24, 12);
    ["return-level", "io-return-level"].forEach(function (id) { $(id).value = String(v); });
    ["return-level-text", "io-return-text"].forEach(function (id) { setText($(id), oneDecimalDb(v)); });
    app.stream.talkbackGain = v;
    fire("talkbackOptions", { talkbackGain: v });
  }
  function toggleReturn() { fire("talkbackOptions", { localTalkback: !(app.stream.localTalkback !== false) }); }

  // Key capture in the settings dialog.
  var capturing = false;
  function stopCapture() {
    if (!capturing) return;
    capturing = false;
    refreshHotkeyStatus();
  }
  var PRESET_KEYS = ["Ctrl+KeyQ", "Alt+Space", "Ctrl+KeyT", "F8", "F9", "F10", "F11", "F12"];
  function buildPttPresets() {
    var row = $("ptt-presets");
    row.replaceChildren.apply(row, PRESET_KEYS.map(function (spec) {
      var b = make("button", "chip-toggle", formatKeySpec(spec));
      b.type = "button";
      b.setAttribute("data-ptt-preset", spec);
      return b;
    }));
  }
  function refreshHotkeyStatus() {
    var spec = pttSpec(), s = app.stream;
    setText($("ptt-capture"), capturing ? pick("请按下快捷键… (Esc 取消)", "Press a key… (Esc cancel)", "キーを押してください… (Esc取消)")
      : formatKeySpec(spec) || pick("已禁用", "Disabled", "無効"));
    setClass($("ptt-capture"), "capturing", capturing);
    fixed("[data-ptt-preset]").forEach(function (b) { setClass(b, "selected", b.getAttribute("data-ptt-preset") === spec); });
    var globalOn = app.ui.globalPttEnabled !== false;
    setClass($("global-ptt"), "pressed", globalOn);
    var text, warn = true;
    if (!globalOn || spec === "None") text = pick("后台全局热键已关闭（仅插件窗口聚焦时生效）", "Global hotkey off (focused window only)", "共通ホットキーOFF");
    else if (s.globalPttRegistered === true) { text = pick("✓ 已启用后台全局热键（关闭插件窗口可用）", "✓ Global hotkey active (works when closed)", "✓ バックグラウンド共通キー有効"); warn = false; }
    else if (!globalEligible(spec)) text = pick("仅窗口聚焦时生效（后台全局需组合键或 F1-F12）", "Window focus only (modifier or F1-F12 required)", "フォーカス時のみ有効");
    else text = pick("当前快捷键已被系统或其他插件占用，请换用 Ctrl+Q / Opt+Space", "Hotkey unavailable or occupied; try Ctrl+Q / Opt+Space", "このキーは使用できません");
    var status = $("ptt-status");
    setText(status, text);
    setClass(status, "warning", warn);
  }

  function onCaptureKey(e) {
    e.preventDefault();
    e.stopPropagation();
    if (e.key === "Escape" || e.code === "Escape") { stopCapture(); return; }
    var spec = specFromEvent(e);
    if (!spec) return;
    if (dangerousSpec(spec)) {
      showNotice(pick("不能绑定系统高危快捷键（如 Cmd+Q/W/S），请改用 Ctrl+Q 或 Opt+Space", "Cannot bind system shortcut (Cmd+Q/W/S). Try Ctrl+Q or Opt+Space.", "システムショートカットは割り当てできません"));
      return;
    }
    capturing = false;
    preference("pttKey", spec);
  }

  function typingTarget(node) {
    if (!node || !node.tagName) return false;
    var tag = node.tagName.toLowerCase();
    return tag === "textarea" || tag === "select" || (tag === "input" && ["range", "button", "checkbox", "radio"].indexOf(node.type) < 0);
  }
  function onKeyDown(e) {
    if (capturing) { onCaptureKey(e); return; }
    if (e.repeat || anyDialogOpen() || typingTarget(document.activeElement)) return;
    if (!keyMatches(e, pttSpec())) return;
    e.preventDefault();
    if (native && app.stream.globalPttRegistered === true) return;
    ptt.code = e.code;
    pttPress(true);
  }
  function onKeyUp(e) {
    if (capturing) return;
    if (native && app.stream.globalPttRegistered === true) return;
    if (!ptt.held || !ptt.code) return;
    var k = parseKeySpec(pttSpec());
    if (e.code === ptt.code || (k && e.code === k.code) || MODIFIER_CODES.indexOf(e.code) >= 0) pttPress(false);
  }

  // ---- I/O routing dialog --------------------------------------------------------------
  function sourceChoices() {
    var list = [[0, t("Off")], [1, t("System Default Mic")], [2, t("Specific Interface Channel")]];
    if (!isStandalone()) list.push([3, t("DAW Sidechain (Bus 3-4)")]);
    return list;
  }
  var ioDevice = "", ioOutDevice = "";
  function deviceChoices(devices, wanted, emptyLabel) {
    var list = devices.map(function (d) {
      var name = str(d.name);
      return [name, d.isDefault === true ? shown(name, 120) + " (" + pick("系统默认", "Default", "システム標準") + ")" : shown(name, 120)];
    });
    if (!list.length) list.push(["", emptyLabel]);
    if (wanted && !devices.some(function (d) { return d.name === wanted; }))
      list.push([wanted, shown(wanted, 120) + " " + pick("(已保存 · 离线)", "(Saved · Offline)", "(保存済み・オフライン)")]);
    return list;
  }
  function channelsOf(devices, name, fallback) {
    var d = devices.filter(function (x) { return x.name === name; })[0];
    var ch = d ? arr(d.channels).filter(function (c) { return typeof c === "string"; }) : [];
    return ch.length ? ch : fallback;
  }
  function inputChannelChoices(channels, wanted) {
    var list = [];
    if (channels.length >= 2) list.push([-1, pick("Ch 1+2 混合单声道（立体声合并）", "Ch 1+2 Mono Sum", "Ch 1+2 モノラルミックス")]);
    channels.forEach(function (name, i) { list.push([i, "Ch " + (i + 1) + " · " + shown(name, 60)]); });
    if (fin(wanted) && !list.some(function (o) { return o[0] === wanted; }))
      list.push([wanted, "Ch " + (wanted + 1) + " " + pick("(已保存 · 离线)", "(Saved · Offline)", "(保存済み・オフライン)")]);
    return list;
  }
  function outputChannelChoices(channels, wanted) {
    var list = [];
    for (var i = 0; i + 1 < channels.length; i += 2)
      list.push([-(i + 1), "Ch " + (i + 1) + "-" + (i + 2) + " (" + pick("立体声", "Stereo", "ステレオ") + " · " + shown(channels[i], 40) + " / " + shown(channels[i + 1], 40) + ")"]);
    channels.forEach(function (name, i) { list.push([i, "Ch " + (i + 1) + " (" + pick("单声道", "Mono", "モノラル") + " · " + shown(name, 40) + ")"]); });
    if (fin(wanted) && !list.some(function (o) { return o[0] === wanted; }))
      list.push([wanted, "Ch " + (wanted < 0 ? -wanted : wanted + 1) + " " + pick("(已保存 · 离线)", "(Saved · Offline)", "(保存済み・オフライン)")]);
    return list;
  }
  function remoteOut() { var o = isObj(app.stream.studioOut) ? app.stream.studioOut : {}; return isObj(o.remoteTbOut) ? o.remoteTbOut : {}; }

  function renderIoDialog() {
    var studio = tb(), source = Math.round(num(studio.sourceMode, 0));
    setText($("io-title"), t(isStandalone() ? "Talkback Mic Settings" : "Talkback & Hardware I/O Routing"));
    var micError = str(studio.deviceError);
    showEl($("io-mic-error"), !!micError);
    setText($("io-mic-error"), micError);
    fillSelect($("io-source"), sourceChoices(), source);
    showEl($("io-device-row"), source === 2);
    showEl($("io-channel-row"), source === 2);
    var wanted = str(studio.deviceName) || ioDevice || (app.studioDevices[0] ? str(app.studioDevices[0].name) : "");
    ioDevice = wanted;
    fillSelect($("io-device"), deviceChoices(app.studioDevices, wanted, pick("（未检测到硬件音频输入）", "(No hardware audio input)", "（オーディオ入力デバイス未検出）")), wanted);
    fillSelect($("io-channel"), inputChannelChoices(channelsOf(app.studioDevices, wanted, ["Input 1"]), Math.round(num(studio.channelIndex, 0))), Math.round(num(studio.channelIndex, 0)));
    fillSelect($("io-trigger"), [[0, t("Manual Hold / Hotkey / Lock")], [2, t("Auto-Open on DAW Stop (Remote Only)")]], autoMode() ? 2 : 0);
    showEl($("io-trigger-hint"), autoMode());
    var gain = num(studio.micGainDb, 0);
    setValueIfIdle($("io-gain"), gain);
    if (document.activeElement !== $("io-gain")) setText($("io-gain-text"), oneDecimalDb(gain));
    var out = remoteOut(), mode = Math.round(num(out.mode, 0));
    fillSelect($("io-out-mode"), [[0, t("Host Track / Remote TB Out Only")], [1, t("System Default Output")], [2, t("Specific Interface Output")]], mode);
    showEl($("io-out-device-row"), mode === 2);
    showEl($("io-out-channel-row"), mode === 2);
    var outWanted = str(out.deviceName) || ioOutDevice || (app.studioOutputDevices[0] ? str(app.studioOutputDevices[0].name) : "");
    ioOutDevice = outWanted;
    fillSelect($("io-out-device"), deviceChoices(app.studioOutputDevices, outWanted, pick("（未检测到硬件音频输出）", "(No hardware audio output)", "（オーディオ出力デバイス未検出）")), outWanted);
    var enc = Math.round(num(out.channelEncoding, -1));
    fillSelect($("io-out-channel"), outputChannelChoices(channelsOf(app.studioOutputDevices, outWanted, ["Output 1", "Output 2"]), enc), enc);
    var outError = str(isObj(app.stream.studioOut) ? app.stream.studioOut.deviceError : "");
    var status = $("io-out-status");
    setText(status, outError || (out.active === true ? pick("线上听众直出运行中", "Remote TB Direct Active", "リモートトークバック出力稼働中") : ""));
    setClass(status, "error", !!outError);
  }
  function renderDevicePickers() { if ($("io-dialog") && $("io-dialog").open) renderIoDialog(); }

  function openIoDialog() {
    openDialog("io-dialog", renderIoDialog);
    fire("studioMicRefresh");
    fire("studioMicPreview", { enabled: true });
  }
  function sendMicSource() {
    var source = Number($("io-source").value);
    var device = $("io-device").value;
    if (source === 2 && !device && app.studioDevices[0]) {
      device = str(app.studioDevices[0].name);
      ioDevice = device;
      fillSelect($("io-device"), deviceChoices(app.studioDevices, device, ""), device);
      fillSelect($("io-channel"), inputChannelChoices(channelsOf(app.studioDevices, device, ["Input 1"])), -1);
    }
    return fire("studioMicConfig", { sourceMode: source, deviceName: device, channelIndex: Number($("io-channel").value) || 0 });
  }
  function sendOutput() {
    var mode = Number($("io-out-mode").value), device = $("io-out-device").value;
    if (mode === 2 && !device && app.studioOutputDevices[0]) {
      device = str(app.studioOutputDevices[0].name);
      ioOutDevice = device;
      fillSelect($("io-out-channel"), outputChannelChoices(channelsOf(app.studioOutputDevices, device, ["Output 1", "Output 2"])), -1);
    }
    var channel = Number($("io-out-channel").value);
    return fire("studioOutputConfig", { remoteOutMode: mode, remoteOutDevice: device, remoteOutChannel: fin(channel) ? channel : -1 });
  }
  function bindIoDialog() {
    $("io-btn").addEventListener("click", openIoDialog);
    $("mic-chip").addEventListener("click", openIoDialog);
    $("io-refresh").addEventListener("click", function () { fire("studioMicRefresh"); });
    $("io-source").addEventListener("change", sendMicSource);
    $("io-device").addEventListener("change", function (e) {
      ioDevice = e.target.value;
      fillSelect($("io-channel"), inputChannelChoices(channelsOf(app.studioDevices, ioDevice, ["Input 1"])), $("io-channel").value);
      sendMicSource();
    });
    $("io-channel").addEventListener("change", sendMicSource);
    $("io-trigger").addEventListener("change", function (e) { fire("studioMicConfig", { triggerMode: Number(e.target.value) }); });
    $("io-gain").addEventListener("input", function (e) {
      var v = Number(e.target.value);
      setText($("io-gain-text"), oneDecimalDb(v));
      fire("studioMicConfig", { micGainDb: v });
    });
    $("io-out-mode").addEventListener("change", sendOutput);
    $("io-out-device").addEventListener("change", function (e) {
      ioOutDevice = e.target.value;
      fillSelect($("io-out-channel"), outputChannelChoices(channelsOf(app.studioOutputDevices, ioOutDevice, ["Output 1", "Output 2"])), -1);
      sendOutput();
    });
    $("io-out-channel").addEventListener("change", sendOutput);
    $("io-dialog").addEventListener("close", function () { fire("studioMicPreview", { enabled: false }); });
    ["return-level", "io-return-level"].forEach(function (id) {
      $(id).addEventListener("input", function (e) { setReturnLevel(Number(e.target.value)); });
      $(id).addEventListener("dblclick", function () { setReturnLevel(-12); });
    });
  }

  // ---- video ---------------------------------------------------------------------------
  var video = { layout: "single", focus: "", selected: { send: [], receive: [] }, cache: {}, fit: "fill", tilesSig: "", chipsSig: "", role: "", enlarged: "" };

  function catalog() {
    var s = app.stream, items = [];
    var phoneName = function (p) {
      var name = shown(str(p.name).trim(), 80);
      return name || pick("手机 ", "Phone ", "スマホ ") + p.id;
    };
    var phones = arr(s.remoteVideoPeers).filter(function (p) { return isObj(p) && p.active === true && fin(p.id); });
    if (role() === "receive") {
      var tracks = {};
      arr(s.studioVideoTracks).forEach(function (tr) { if (isObj(tr) && fin(tr.trackId)) tracks[tr.trackId] = tr; });
      var trackInfo = function (id) { var tr = tracks[id] || {}; return { width: num(tr.width, 0), height: num(tr.height, 0), active: tr.active === true }; };
      if (s.remoteHasDawVideo !== false) {
        var daw = trackInfo(2);
        items.push({ key: "studio:2", kind: "studio", id: 2, maskBit: 1, name: t("DAW Window"), width: daw.width, height: daw.height, active: daw.active });
      }
      arr(s.studioCameras).forEach(function (cam) {
        if (!isObj(cam)) return;
        var track = fin(cam.trackId) ? cam.trackId : 3;
        var info = trackInfo(track);
        items.push({
          key: "studio:" + track, kind: "studio", id: track, maskBit: fin(cam.maskBit) ? cam.maskBit : 2,
          name: shown(str(cam.name), 80) || pick("棚内机位 ", "Cam ", "スタジオカメラ ") + (num(cam.slot, 0) + 1),
          width: info.width, height: info.height, active: info.active,
        });
      });
      phones.forEach(function (p) {
        items.push({ key: "peer:" + p.id, kind: "peer", id: p.id, maskBit: 0, name: pick("手机·", "Mobile·", "スマホ·") + phoneName(p), width: num(p.width, 0), height: num(p.height, 0), active: true });
      });
    } else {
      phones.forEach(function (p) {
        items.push({ key: "peer:" + p.id, kind: "peer", id: p.id, maskBit: 0, name: phoneName(p), width: num(p.width, 0), height: num(p.height, 0), active: true });
      });
    }
    return items;
  }

  function mask() { return Math.round(num(app.stream.receiveVideoMask, 2)); }

  function visibleKeys(items) {
    var r = role(), keys = items.map(function (i) { return i.key; });
    var sel = video.selected[r];
    video.selected[r] = sel = sel.filter(function (k) { return keys.indexOf(k) >= 0; });
    var visible;
    if (r === "send") {
      if (!sel.length) video.selected.send = sel = keys.slice(0, 4);
      visible = items.filter(function (i) { return sel.indexOf(i.key) >= 0; }).map(function (i) { return i.key; }).slice(0, 4);
      if (!visible.length && keys.length) visible = [keys[0]];
      if (!video.focus || keys.indexOf(video.focus) < 0) video.focus = visible[0] || "";
    } else {
      var m = mask();
      visible = items.filter(function (i) { return i.kind === "studio" && (m & i.maskBit) !== 0; }).map(function (i) { return i.key; })
        .concat(items.filter(function (i) { return i.kind === "peer" && sel.indexOf(i.key) >= 0; }).map(function (i) { return i.key; })).slice(0, 4);
      if (!video.focus || keys.indexOf(video.focus) < 0)
        video.focus = visible[0] || (keys.indexOf("studio:3") >= 0 ? "studio:3" : keys[0] || "");
      if (video.layout === "single" && video.focus && visible.indexOf(video.focus) < 0) visible = [video.focus];
    }
    return visible;
  }

  function tileKeys(visible) {
    var focused = visible.indexOf(video.focus) >= 0 ? video.focus : visible[0];
    if (video.layout === "pip") {
      var rest = visible.filter(function (k) { return k !== focused; });
      return focused ? [focused].concat(rest.slice(0, 1)) : [];
    }
    if (video.layout === "grid") return visible.slice(0, 4);
    return focused ? [focused] : [];
  }

  function refreshVideo() {
    var r = role();
    if (video.role !== r) {
      video.role = r;
      video.layout = "single";
      stripSize = null;
    }
    var items = catalog(), byKey = {};
    items.forEach(function (i) { byKey[i.key] = i; });
    Object.keys(video.cache).forEach(function (k) {
      if (!byKey[k] && !(r === "receive" && k.indexOf("studio:") === 0)) delete video.cache[k];
    });
    // No studio to watch (listening stopped, or the studio went off the air): its last pictures
    // go too, else they stood frozen on the stage.
    if (r === "receive" && (app.stream.active !== true || app.stream.producerLive === false) && Object.keys(video.cache).length) {
      video.cache = {};
      video.tilesSig = null; // rebuilt: the tiles' canvases hold the old pictures
    }
    var visible = visibleKeys(items);
    var tiles = tileKeys(visible);
    var layoutShown = tiles.length >= 2 ? video.layout : "single";
    var s = app.stream;
    var live = (r === "send" && tiles.length > 0) || (r === "receive" && s.active === true && tiles.length > 0)
      || tiles.some(function (k) { return byKey[k] && (byKey[k].active || video.cache[k]); });
    var stage = $("stage");
    setAttr(stage, "data-layout", layoutShown);
    setAttr(stage, "data-fit", video.fit);
    var placeholder = $("stage-placeholder");
    showEl(placeholder, !live);
    setText(placeholder, t(r === "receive" ? "Waiting for studio video" : "Waiting for remote video"));
    var sig = live ? layoutShown + "|" + tiles.map(function (k) { return k + "=" + byKey[k].name; }).join("|") + "|" + app.ui.language : "";
    if (sig !== video.tilesSig) {
      video.tilesSig = sig;
      buildTiles(live ? tiles.map(function (k) { return byKey[k]; }) : [], layoutShown);
    }
    if (!live && video.enlarged && $("video-dialog").open) $("video-dialog").close();

    var bar = $("source-bar");
    var barShown = r === "receive" ? s.active === true || items.some(function (i) { return i.active; }) : items.length >= 2;
    showEl(bar, barShown);
    var chipsSig = barShown ? items.map(function (i) {
      var selected = layoutShown === "single" ? tiles.indexOf(i.key) >= 0 : visible.indexOf(i.key) >= 0;
      return [i.key, i.name, selected ? 1 : 0, i.active ? 1 : 0].join("~");
    }).join("|") : "";
    if (chipsSig !== video.chipsSig) {
      video.chipsSig = chipsSig;
      buildChips(barShown ? items : [], tiles, visible, layoutShown);
    }
    var layoutButton = $("layout-btn");
    showEl(layoutButton, items.length >= 2 && (r === "send" || s.active === true || live));
    setText(layoutButton, t(video.layout === "pip" ? "PiP" : video.layout === "grid" ? "Grid" : "Single"));
    var first = byKey[tiles[0]];
    showEl($("res-pill"), live && !!first && first.width > 0 && first.height > 0);
    if (live && first && first.width > 0) setText($("res-pill"), first.width + "×" + first.height);
    showEl($("fit-btn"), live);
    setText($("fit-btn"), t(video.fit === "fill" ? "Fill" : "Fit"));
    showEl($("zoom-btn"), live);
    showEl($("fullscreen-btn"), live);
    var cams = arr(s.studioCameras).filter(isObj).length;
    setText($("camera-btn"), t("Studio Cameras") + (cams ? " (" + cams + ")" : ""));
    if ($("camera-dialog").open) renderCameraRows();
  }

  // Pictures are decoded by a worker into bitmaps drawn on the tiles' canvases: a 1080p JPEG's
  // data address set as an image's source is decoded from base64 on the main thread, four
  // tiles 30 times a second. Without workers or bitmaps the tiles are plain images.
  var decoder = null;
  try {
    if (window.Worker && window.createImageBitmap && window.ImageBitmapRenderingContext) decoder = new Worker("frame-decoder.js");
  } catch (e) {
    decoder = null;
  }
  var decoding = {};
  function decodeInto(key, url) {
    var slot = decoding[key] || (decoding[key] = { busy: false, next: null });
    if (slot.busy) { slot.next = url; return; }
    slot.busy = true;
    decoder.postMessage({ key: key, url: url });
  }
  if (decoder) {
    decoder.onmessage = function (event) {
      var done = event.data, slot = decoding[done.key];
      if (done.bitmap) paintTile(done.key, done.bitmap);
      if (!slot) return;
      slot.busy = false;
      if (slot.next) {
        var url = slot.next;
        slot.next = null;
        decodeInto(done.key, url);
      }
    };
  }
  function tileOf(key) {
    return Array.from($("stage").children).filter(function (tile) { return tile.getAttribute("data-key") === key; })[0];
  }
  function paintTile(key, bitmap) {
    var tile = tileOf(key);
    if (!tile) { bitmap.close(); return; }
    var canvas = tile.querySelector("canvas");
    if (canvas.width !== bitmap.width) canvas.width = bitmap.width;
    if (canvas.height !== bitmap.height) canvas.height = bitmap.height;
    canvas.getContext("bitmaprenderer").transferFromImageBitmap(bitmap);
    showEl(canvas, true);
    var wait = tile.querySelector(".tile-wait");
    if (wait && !wait.hidden) wait.hidden = true;
  }
  function showPicture(tile, key, url) {
    if (decoder) { decodeInto(key, url); return; }
    var image = tile.querySelector("img"), wait = tile.querySelector(".tile-wait");
    // Compared on our own copy: reading back a picture's src copies the whole address.
    if (image.tovelUrl !== url) {
      image.tovelUrl = url;
      image.src = url;
    }
    if (wait && !wait.hidden) wait.hidden = true;
  }

  function buildTiles(items, layoutShown) {
    var stage = $("stage");
    stage.replaceChildren.apply(stage, items.map(function (item, index) {
      var tile = make("div", "tile" + (layoutShown === "pip" && index === 1 ? " pip-small" : ""));
      tile.setAttribute("data-key", item.key);
      var picture = make(decoder ? "canvas" : "img", "tile-image");
      if (!decoder) {
        picture.alt = "";
        picture.addEventListener("error", function () { picture.hidden = true; });
        picture.addEventListener("load", function () { picture.hidden = false; });
      }
      picture.hidden = true;
      tile.appendChild(picture);
      tile.appendChild(make("span", "tile-wait", pick("等待 " + item.name + " 画面…", "Waiting for " + item.name + "…", item.name + " の映像待機中…")));
      tile.appendChild(make("span", "tile-label", item.name));
      return tile;
    }));
    items.forEach(function (item) {
      if (video.cache[item.key]) showPicture(tileOf(item.key), item.key, video.cache[item.key]);
    });
  }

  function buildChips(items, tiles, visible, layoutShown) {
    var bar = $("source-bar"), nodes = [], dividerDone = false;
    items.forEach(function (item) {
      if (role() === "receive" && item.kind === "peer" && !dividerDone) {
        nodes.push(make("span", "chip-divider"));
        dividerDone = true;
      }
      var chip = make("button", "source-chip", item.name);
      chip.type = "button";
      chip.setAttribute("data-key", item.key);
      var selected = layoutShown === "single" ? tiles.indexOf(item.key) >= 0 : visible.indexOf(item.key) >= 0;
      setClass(chip, "selected", selected);
      setClass(chip, "live", item.active);
      nodes.push(chip);
    });
    bar.replaceChildren.apply(bar, nodes);
  }

  function clickChip(key) {
    var items = catalog(), item = items.filter(function (i) { return i.key === key; })[0];
    if (!item) return;
    var r = role();
    if (r === "send") {
      var sel = video.selected.send;
      if (video.layout === "single") {
        video.focus = key;
        video.selected.send = [key];
      } else if (sel.indexOf(key) >= 0) {
        if (sel.length > 1) {
          video.selected.send = sel.filter(function (k) { return k !== key; });
          if (video.focus === key) video.focus = video.selected.send[0];
        }
      } else {
        sel = sel.concat([key]);
        if (sel.length > 4) sel = sel.slice(sel.length - 4);
        video.selected.send = sel;
        video.focus = key;
      }
    } else {
      var m = mask(), phones = video.selected.receive;
      if (video.layout === "single") {
        video.focus = key;
        if (item.kind === "studio") sendMask(item.maskBit);
      } else if (item.kind === "studio") {
        var next = m ^ item.maskBit;
        if (next === 0 && !phones.length) return;
        if ((next & item.maskBit) !== 0) video.focus = key;
        sendMask(next);
      } else if (phones.indexOf(key) >= 0) {
        if (!(m === 0 && phones.length === 1)) video.selected.receive = phones.filter(function (k) { return k !== key; });
      } else {
        video.selected.receive = phones.concat([key]);
      }
    }
    refreshVideo();
  }
  function sendMask(m) {
    app.stream.receiveVideoMask = m;
    fire("receiveVideoConfig", { mask: m });
  }

  function cycleLayout() {
    var order = ["single", "pip", "grid"];
    video.layout = order[(order.indexOf(video.layout) + 1) % 3];
    var items = catalog();
    if (video.layout !== "single") {
      if (role() === "send") {
        var want = items.slice(0, video.layout === "pip" ? 2 : 4).map(function (i) { return i.key; });
        want.forEach(function (k) { if (video.selected.send.indexOf(k) < 0) video.selected.send.push(k); });
        video.selected.send = video.selected.send.slice(-4);
      } else if (visibleKeys(items).length < 2) {
        var phone = items.filter(function (i) { return i.kind === "peer" && video.selected.receive.indexOf(i.key) < 0; })[0];
        var m = mask();
        var studio = items.filter(function (i) { return i.kind === "studio" && (m & i.maskBit) === 0; })[0];
        if (phone) video.selected.receive.push(phone.key);
        else if (studio) sendMask(m | studio.maskBit);
      }
    }
    refreshVideo();
  }

  function feedVideo(frames) {
    var apply = function (group, prefix) {
      if (!isObj(group)) return;
      Object.keys(group).forEach(function (id) {
        var url = group[id];
        if (typeof url !== "string" || url.indexOf(JPEG_PREFIX) !== 0) return;
        var key = prefix + id;
        video.cache[key] = url;
        var tile = tileOf(key);
        if (tile) showPicture(tile, key, url);
        if (video.enlarged === key && $("video-dialog").open) $("video-dialog-image").src = url;
      });
    };
    apply(frames.studio, "studio:");
    apply(frames.peers, "peer:");
  }

  function enlarge(key, fullscreen) {
    key = key || video.focus;
    if (!key) return;
    if (native) { fire("openVideoWindow", { key: key, fullscreen: !!fullscreen }); return; }
    var item = catalog().filter(function (i) { return i.key === key; })[0];
    openDialog("video-dialog", function () {
      video.enlarged = key;
      setText($("video-dialog-title"), item ? item.name : key);
      setText($("video-dialog-size"), item && item.width ? item.width + "×" + item.height : "");
      var image = $("video-dialog-image");
      if (video.cache[key]) image.src = video.cache[key]; else image.removeAttribute("src");
    });
  }

  function bindVideo() {
    $("source-bar").addEventListener("click", function (e) {
      var chip = e.target.closest(".source-chip");
      if (chip) clickChip(chip.getAttribute("data-key"));
    });
    var clickTimer = 0;
    $("stage").addEventListener("click", function (e) {
      var tile = e.target.closest(".tile");
      if (!tile) return;
      var key = tile.getAttribute("data-key");
      if (tile.classList.contains("pip-small")) { video.focus = key; video.tilesSig = ""; refreshVideo(); return; }
      clearTimeout(clickTimer);
      clickTimer = setTimeout(function () { enlarge(key, false); }, 250);
    });
    $("stage").addEventListener("dblclick", function (e) {
      var tile = e.target.closest(".tile");
      if (!tile || tile.classList.contains("pip-small")) return;
      clearTimeout(clickTimer);
      enlarge(tile.getAttribute("data-key"), true);
    });
    $("layout-btn").addEventListener("click", cycleLayout);
    $("fit-btn").addEventListener("click", function () { video.fit = video.fit === "fill" ? "fit" : "fill"; refreshVideo(); });
    $("zoom-btn").addEventListener("click", function () { enlarge("", false); });
    $("fullscreen-btn").addEventListener("click", function () { enlarge("", true); });
    $("mini-video").addEventListener("click", function () { enlarge("", false); });
    $("video-dialog").addEventListener("close", function () { video.enlarged = ""; });
    $("camera-btn").addEventListener("click", function () {
      openDialog("camera-dialog", function () { cameraSig = ""; renderCameraRows(); });
      fire("studioCameraConfig", { action: "refresh" });
    });
    $("camera-refresh").addEventListener("click", function () { fire("studioCameraConfig", { action: "refresh" }); });
  }

  var cameraSig = "";
  function renderCameraRows() {
    var cams = arr(app.stream.studioCameras).filter(isObj);
    var n = cams.length;
    setText($("camera-summary"), pick("已检测到 " + n + " 路棚内摄像头（最多 4 路）", n + " studio camera(s) detected (max 4)", n + " 台のスタジオカメラを検出（最大 4 台）"));
    var list = $("camera-rows");
    if (list.contains(document.activeElement)) return;
    var sig = JSON.stringify(cams.map(function (c) { return [c.slot, c.hardwareName, c.customLabel, c.active]; })) + app.ui.language;
    if (sig === cameraSig) return;
    cameraSig = sig;
    if (!n) {
      list.replaceChildren(make("li", "empty", pick("未检测到摄像头。插入 USB 摄像头或采集卡后点击右上角「刷新摄像头」。",
        "No cameras detected. Plug in a camera or capture card and click Refresh.",
        "カメラが見つかりません。USBカメラまたはキャプチャ機器を接続し「カメラを更新」をクリックしてください。")));
      return;
    }
    list.replaceChildren.apply(list, cams.map(function (cam) {
      var slot = Math.round(num(cam.slot, 0));
      var row = make("li", "camera-row");
      row.appendChild(make("span", "badge", pick("机位 ", "Cam ", "カメラ ") + (slot + 1)));
      row.appendChild(make("span", "camera-hw", shown(cam.hardwareName, 80)));
      var field = make("input", "camera-label");
      field.type = "text";
      field.maxLength = 24;
      field.value = shown(cam.customLabel, 24);
      field.placeholder = pick("自定义名称（如：歌手 / 乐手 / 控制室）", "Label (e.g. Vocal / Band / Control Room)", "カメラ名（例：ボーカル / 演奏 / 調整室）");
      var committed = field.value;
      var commit = function () {
        if (field.value === committed) return;
        committed = field.value;
        fire("studioCameraConfig", { slot: slot, label: field.value.trim() });
      };
      field.addEventListener("blur", commit);
      field.addEventListener("keydown", function (e) { if (e.key === "Enter") { e.preventDefault(); commit(); } });
      row.appendChild(field);
      var state = make("span", "pill" + (cam.active === true ? " live" : ""), cam.active === true ? pick("推流中", "LIVE", "配信中") : pick("按需待机", "STANDBY", "待機中"));
      row.appendChild(state);
      return row;
    }));
  }

  // ---- roster --------------------------------------------------------------------------
  var rosterSig = "";
  function peerName(p) { return shown(str(p.name), 80) || "#" + p.id; }
  function refreshRoster() {
    var peers = arr(app.stream.onlinePeers).filter(isObj);
    var speakers = peers.filter(function (p) { return p.speaking === true; }).map(peerName);
    setText($("roster-count"), String(peers.length));
    var speaking = $("speaking-pill");
    showEl(speaking, speakers.length > 0);
    if (speakers.length) setText(speaking, pick("发言中：", "Speaking: ", "通話中: ") + speakers.join(" / "));
    var online = $("mini-online");
    setText(online, speakers.length ? speakers[0] : peers.length + (app.ui.language === "en" ? "" : "人"));
    setClass(online, "speaking", speakers.length > 0);
    var sig = JSON.stringify(peers) + app.ui.language;
    if (sig === rosterSig) return;
    rosterSig = sig;
    var list = $("roster-list");
    if (!peers.length) {
      list.replaceChildren(make("li", "empty", t("No listeners online.")));
      return;
    }
    list.replaceChildren.apply(list, peers.map(function (p) {
      var row = make("li", "peer" + (p.speaking === true ? " speaking" : ""));
      row.appendChild(make("span", "dot"));
      row.appendChild(make("span", "peer-name", peerName(p)));
      var tag = function (text) { row.appendChild(make("span", "tag", text)); };
      if (p.speaking === true) tag(pick("说话", "LIVE", "通話"));
      if (p.hasVideo === true) tag("CAM");
      if (p.observer === true) tag(pick("旁听", "OBS", "視聴"));
      var kind = str(p.clientKind);
      if (kind) tag(kind === "ios" ? "iOS" : kind === "web" ? "Web" : kind === "plugin" ? "DAW" : shown(kind, 60));
      return row;
    }));
  }

  // ---- review notes --------------------------------------------------------------------
  var notesSig = "";
  var replyTo = null;
  function refreshNotes() {
    var comments = arr(app.stream.comments).filter(isObj);
    var author = $("note-author");
    if (!author.value && document.activeElement !== author && typeof app.ui.noteAuthor === "string") author.value = shown(app.ui.noteAuthor, 40);
    setAttr(author, "placeholder", pick("称呼", "Name", "お名前"));
    setAttr($("note-text"), "placeholder", pick("输入回复或时间戳批注…", "Send reply or timestamped note...", "返信またはタイムコードメモを入力…"));
    var sig = JSON.stringify(comments) + app.ui.language;
    if (sig === notesSig) return;
    notesSig = sig;
    var list = $("notes-list");
    if (!comments.length) {
      list.replaceChildren(make("li", "empty", t("No review notes yet.")));
      return;
    }
    list.replaceChildren.apply(list, comments.map(function (c) {
      var host = c.role === "host";
      var row = make("li", "note" + (host ? " host" : ""));
      var meta = make("div", "note-meta");
      var barBeat = shown(c.barBeat, 80);
      if (barBeat) meta.appendChild(make("span", "tag", barBeat));
      meta.appendChild(make("span", "note-time", "@ " + timecode(num(c.timeMs, 0))));
      if (host) meta.appendChild(make("span", "tag studio", t("Studio")));
      meta.appendChild(make("span", "note-author", shown(c.author, 80)));
      meta.appendChild(make("span", "note-created", shown(c.createdAt, 80)));
      var reply = make("button", "note-reply", t("Reply"));
      reply.type = "button";
      reply.addEventListener("click", function () { startReply(num(c.timeMs, 0), str(c.author)); });
      meta.appendChild(reply);
      row.appendChild(meta);
      row.appendChild(make("p", "note-text", shown(c.text, 600)));
      return row;
    }));
  }
  function startReply(timeMs, author) {
    replyTo = { timeMs: timeMs, author: author };
    showEl($("reply-bar"), true);
    setText($("reply-text"), pick("回复", "Reply", "返信") + " @ " + timecode(timeMs) + " · " + shown(author, 40));
    var field = $("note-text"), prefix = "@" + author + " ";
    if (field.value.indexOf(prefix) !== 0) field.value = (prefix + field.value).slice(0, 300);
    field.focus();
  }
  function cancelReply() {
    replyTo = null;
    showEl($("reply-bar"), false);
  }
  function sendNote() {
    var text = $("note-text").value.trim();
    if (!text) return Promise.resolve();
    var data = { author: $("note-author").value, text: text };
    if (replyTo) data.timeMs = replyTo.timeMs;
    return send("sendComment", data).then(function () {
      $("note-text").value = "";
      cancelReply();
      showNotice(t("Note sent"));
    }, noop);
  }

  // ---- QR code: byte mode, level L, versions 1 to 10 -----------------------------------
  // [total codewords, error-correction codewords per block, [blocks, data codewords]...]
  var QR_BLOCKS = [null,
    [26, 7, [[1, 19]]], [44, 10, [[1, 34]]], [70, 15, [[1, 55]]], [100, 20, [[1, 80]]], [134, 26, [[1, 108]]],
    [172, 18, [[2, 68]]], [196, 20, [[2, 78]]], [242, 24, [[2, 97]]], [292, 30, [[2, 116]]], [346, 18, [[2, 68], [2, 69]]]];
  var QR_ALIGN = [null, [], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34], [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50]];

  function utf8(text) {
    var bytes = [];
    var encoded = unescape(encodeURIComponent(text));
    for (var i = 0; i < encoded.length; i++) bytes.push(encoded.charCodeAt(i));
    return bytes;
  }
  function gfMul(a, b) {
    var r = 0;
    for (var i = 7; i >= 0; i--) {
      r = (r << 1) ^ ((r >>> 7) * 0x11d);
      r ^= ((b >>> i) & 1) * a;
    }
    return r & 0xff;
  }
  function rsDivisor(degree) {
    var result = [];
    for (var i = 0; i < degree - 1; i++) result.push(0);
    result.push(1);
    var root = 1;
    for (var k = 0; k < degree; k++) {
      for (var j = 0; j < result.length; j++) {
        result[j] = gfMul(result[j], root);
        if (j + 1 < result.length) result[j] ^= result[j + 1];
      }
      root = gfMul(root, 2);
    }
    return result;
  }
  function rsRemainder(data, divisor) {
    var result = divisor.map(function () { return 0; });
    data.forEach(function (b) {
      var factor = b ^ result.shift();
      result.push(0);
      divisor.forEach(function (coef, i) { result[i] ^= gfMul(coef, factor); });
    });
    return result;
  }
  function dataCapacity(v) {
    return QR_BLOCKS[v][2].reduce(function (sum, g) { return sum + g[0] * g[1]; }, 0);
  }

  // The 15 format bits for level L and a mask, and the 18 version bits (versions 7 up).
  function qrFormatBits(mask) {
    var value = (1 << 3) | mask, rem = value;
    for (var i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537);
    return ((value << 10) | rem) ^ 0x5412;
  }
  function qrVersionBits(version) {
    var rem = version;
    for (var r = 0; r < 12; r++) rem = (rem << 1) ^ ((rem >>> 11) * 0x1f25);
    return (version << 12) | rem;
  }

  function encodeQrMatrix(text) {
    var bytes = utf8(String(text));
    var version = 0;
    for (var v = 1; v <= 10; v++) {
      if ((v < 10 ? 12 : 20) + 8 * bytes.length <= 8 * dataCapacity(v)) { version = v; break; }
    }
    if (!version) return null;
    var capacity = dataCapacity(version), bits = [];
    var put = function (value, length) { for (var i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1); };
    put(4, 4);
    put(bytes.length, version < 10 ? 8 : 16);
    bytes.forEach(function (b) { put(b, 8); });
    put(0, Math.min(4, capacity * 8 - bits.length));
    put(0, (8 - (bits.length % 8)) % 8);
    var data = [];
    for (var i = 0; i < bits.length; i += 8) {
      var byte = 0;
      for (var j = 0; j < 8; j++) byte = (byte << 1) | bits[i + j];
      data.push(byte);
    }
    for (var pad = 0xec; data.length < capacity; pad ^= 0xec ^ 0x11) data.push(pad);

    var spec = QR_BLOCKS[version], ecLength = spec[1], divisor = rsDivisor(ecLength), blocks = [], offset = 0;
    spec[2].forEach(function (group) {
      for (var b = 0; b < group[0]; b++) {
        var block = data.slice(offset, offset + group[1]);
        offset += group[1];
        blocks.push({ data: block, ec: rsRemainder(block, divisor) });
      }
    });
    var codewords = [], longest = Math.max.apply(null, blocks.map(function (b) { return b.data.length; }));
    for (var p = 0; p < longest; p++) blocks.forEach(function (b) { if (p < b.data.length) codewords.push(b.data[p]); });
    for (var q = 0; q < ecLength; q++) blocks.forEach(function (b) { codewords.push(b.ec[q]); });

    var size = version * 4 + 17;
    var modules = [], reserved = [];
    for (var y = 0; y < size; y++) {
      modules.push(new Array(size).fill(false));
      reserved.push(new Array(size).fill(false));
    }
    var fn = function (x, y, dark) { modules[y][x] = dark; reserved[y][x] = true; };
    var finder = function (cx, cy) {
      for (var dy = -4; dy <= 4; dy++) for (var dx = -4; dx <= 4; dx++) {
        var x = cx + dx, y = cy + dy;
        if (x < 0 || y < 0 || x >= size || y >= size) continue;
        var d = Math.max(Math.abs(dx), Math.abs(dy));
        fn(x, y, d !== 2 && d !== 4);
      }
    };
    finder(3, 3);
    finder(size - 4, 3);
    finder(3, size - 4);
    // Alignment patterns before the timing lines: only a finder's area rules one out (the
    // ones on row and column 6 from version 7 sit on the timing lines, as the standard has it).
    var centres = QR_ALIGN[version];
    centres.forEach(function (cy) {
      centres.forEach(function (cx) {
        if (reserved[cy][cx]) return;
        for (var dy = -2; dy <= 2; dy++) for (var dx = -2; dx <= 2; dx++) fn(cx + dx, cy + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
      });
    });
    for (var k = 8; k <= size - 9; k++) {
      if (!reserved[k][6]) fn(6, k, k % 2 === 0);
      if (!reserved[6][k]) fn(k, 6, k % 2 === 0);
    }
    fn(8, size - 8, true);
    var formatAreas = function (bitsOf) {
      var f = bitsOf;
      for (var i = 0; i <= 5; i++) fn(8, i, f(i));
      fn(8, 7, f(6));
      fn(8, 8, f(7));
      fn(7, 8, f(8));
      for (var i2 = 9; i2 < 15; i2++) fn(14 - i2, 8, f(i2));
      for (var i3 = 0; i3 < 8; i3++) fn(size - 1 - i3, 8, f(i3));
      for (var i4 = 8; i4 < 15; i4++) fn(8, size - 15 + i4, f(i4));
      fn(8, size - 8, true);
    };
    formatAreas(function () { return false; });
    if (version >= 7) {
      var versionBits = qrVersionBits(version);
      for (var vb = 0; vb < 18; vb++) {
        var on = ((versionBits >>> vb) & 1) === 1, a = size - 11 + (vb % 3), b2 = Math.floor(vb / 3);
        fn(a, b2, on);
        fn(b2, a, on);
      }
    }
    var bitIndex = 0;
    for (var right = size - 1; right >= 1; right -= 2) {
      if (right === 6) right = 5;
      for (var vert = 0; vert < size; vert++) {
        for (var jj = 0; jj < 2; jj++) {
          var x = right - jj, upward = ((right + 1) & 2) === 0, yy = upward ? size - 1 - vert : vert;
          if (!reserved[yy][x] && bitIndex < codewords.length * 8) {
            modules[yy][x] = ((codewords[bitIndex >>> 3] >>> (7 - (bitIndex & 7))) & 1) === 1;
            bitIndex++;
          }
        }
      }
    }
    var maskHolds = function (m, x, y) {
      switch (m) {
        case 0: return (x + y) % 2 === 0;
        case 1: return y % 2 === 0;
        case 2: return x % 3 === 0;
        case 3: return (x + y) % 3 === 0;
        case 4: return (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0;
        case 5: return ((x * y) % 2) + ((x * y) % 3) === 0;
        case 6: return (((x * y) % 2) + ((x * y) % 3)) % 2 === 0;
        default: return (((x + y) % 2) + ((x * y) % 3)) % 2 === 0;
      }
    };
    var applyMask = function (m) {
      for (var y = 0; y < size; y++) for (var x = 0; x < size; x++) if (!reserved[y][x] && maskHolds(m, x, y)) modules[y][x] = !modules[y][x];
    };
    var writeFormat = function (m) {
      var format = qrFormatBits(m);
      formatAreas(function (i) { return ((format >>> i) & 1) === 1; });
    };
    var score = function () {
      var total = 0;
      var runs = function (get) {
        for (var a = 0; a < size; a++) {
          var run = 1;
          for (var b = 1; b <= size; b++) {
            if (b < size && get(a, b) === get(a, b - 1)) { run++; continue; }
            if (run >= 5) total += 3 + (run - 5);
            run = 1;
          }
        }
      };
      runs(function (row, col) { return modules[row][col]; });
      runs(function (col, row) { return modules[row][col]; });
      for (var y = 0; y + 1 < size; y++) for (var x = 0; x + 1 < size; x++) {
        var c = modules[y][x];
        if (c === modules[y][x + 1] && c === modules[y + 1][x] && c === modules[y + 1][x + 1]) total += 3;
      }
      return total;
    };
    var best = -1, bestScore = Infinity;
    for (var m = 0; m < 8; m++) {
      applyMask(m);
      writeFormat(m);
      var sc = score();
      if (sc < bestScore) { bestScore = sc; best = m; }
      applyMask(m);
    }
    applyMask(best);
    writeFormat(best);
    return { version: version, size: size, mask: best, modules: modules };
  }

  function renderQrSvg(text) {
    var qr = encodeQrMatrix(text);
    if (!qr) return make("p", "qr-too-long", "URL too long for QR code");
    var ns = "http://www.w3.org/2000/svg", total = qr.size + 6;
    var svg = document.createElementNS(ns, "svg");
    svg.setAttribute("viewBox", "0 0 " + total + " " + total);
    svg.setAttribute("shape-rendering", "crispEdges");
    svg.setAttribute("class", "qr-svg");
    var bg = document.createElementNS(ns, "rect");
    bg.setAttribute("width", String(total));
    bg.setAttribute("height", String(total));
    bg.setAttribute("fill", "#ffffff");
    svg.appendChild(bg);
    var d = [];
    qr.modules.forEach(function (row, r) {
      row.forEach(function (dark, c) { if (dark) d.push("M" + (c + 3) + "," + (r + 3) + "h1v1h-1z"); });
    });
    var path = document.createElementNS(ns, "path");
    path.setAttribute("d", d.join(""));
    path.setAttribute("fill", "#111318");
    svg.appendChild(path);
    return svg;
  }

  var qrMode = "public";
  function qrLink() {
    var s = app.stream, pub = str(s.listenUrl), lan = str(s.lanListenUrl);
    if (qrMode === "lan" && lan) return lan;
    return pub || lan;
  }
  function renderQrDialog() {
    var s = app.stream, pub = str(s.listenUrl), lan = str(s.lanListenUrl);
    var both = !!pub && !!lan && pub !== lan;
    showEl($("qr-mode"), both);
    if (!both) qrMode = "public";
    Array.from(document.querySelectorAll("[data-qr-mode]")).forEach(function (b) { setClass(b, "selected", b.getAttribute("data-qr-mode") === qrMode); });
    var link = qrLink();
    var box = $("qr-box");
    if (box.getAttribute("data-link") !== link) {
      box.setAttribute("data-link", link);
      box.replaceChildren(renderQrSvg(link));
    }
    setText($("qr-room"), shown(s.roomId, 60));
    var pw = $("qr-password"), protectedRoom = !!str(s.roomKey);
    setText(pw, protectedRoom ? pick("已设密码", "Password On", "パスワードあり") : pick("无密码", "No Password", "パスワードなし"));
    setClass(pw, "protected", protectedRoom);
  }
  function openQr() {
    var before = app.configDirty ? saveStreamConfig(true).catch(noop) : Promise.resolve();
    return before.then(function () { openDialog("qr-dialog", renderQrDialog); });
  }

  // ---- tooltips ------------------------------------------------------------------------
  var tip = { target: null, timer: 0 };
  function hideTooltip() {
    clearTimeout(tip.timer);
    tip.target = null;
    var node = $("tooltip");
    if (node && !node.hidden) node.hidden = true;
  }
  function onPointerOver(e) {
    var target = e.target.closest ? e.target.closest("[data-tip]") : null;
    if (!target || app.ui.tips === "off" || target === tip.target) return;
    hideTooltip();
    tip.target = target;
    tip.timer = setTimeout(function () { showTooltip(target); }, 550);
  }
  function onPointerOut(e) {
    if (!tip.target) return;
    if (e.relatedTarget && tip.target.contains(e.relatedTarget)) return;
    if (e.target === tip.target || tip.target.contains(e.target)) hideTooltip();
  }
  function showTooltip(target) {
    if (!document.body.contains(target) || app.ui.tips === "off" || tip.target !== target) return;
    var node = $("tooltip");
    var host = target.closest("dialog") || $("app");
    if (node.parentNode !== host) host.appendChild(node);
    var lang = app.ui.tips === "follow" ? app.ui.language : app.ui.tips;
    setText(node, t(target.getAttribute("data-tip"), lang));
    node.hidden = false;
    var s = page.scale || 1;
    var hostRect = host.getBoundingClientRect(), r = target.getBoundingClientRect();
    var width = node.offsetWidth, height = node.offsetHeight;
    var left = (r.left - hostRect.left) / s;
    left = clamp(left, 8, Math.max(8, hostRect.width / s - width - 8));
    var bottomLimit = Math.min(hostRect.bottom, window.innerHeight);
    var top = r.bottom + 8 * s + height * s <= bottomLimit ? (r.bottom - hostRect.top) / s + 8 : (r.top - hostRect.top) / s - 8 - height;
    setStyle(node, "left", left + "px");
    setStyle(node, "top", Math.max(4, top) + "px");
  }

  // ---- quick guide, manual and about ---------------------------------------------------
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

  // ---- refresh -------------------------------------------------------------------------
  function refreshStream() {
    applyLanguage();
    refreshHeader();
    refreshConnection();
    refreshSecurity();
    refreshStatusLine();
    refreshSettings();
    refreshTalkback();
    refreshVideo();
    refreshRoster();
    refreshNotes();
    if ($("qr-dialog").open) renderQrDialog();
    if ($("guide-dialog").open) renderGuide(false);
    if ($("manual-dialog").open && $("manual-body").getAttribute("data-language") !== app.ui.language) renderManual();
  }
  function refreshAll() {
    refreshStream();
    redrawKnobs();
  }

  // ---- preview stand-in for the editor -------------------------------------------------
  function listenAddress(relay, room) {
    var base = String(relay).replace(/^wss:\/\//i, "https://").replace(/^ws:\/\//i, "http://").replace(/\/+$/, "");
    return base + "/?room=" + encodeURIComponent(room);
  }
  function createMock(initial) {
    var st = copy(initial);
    st.ui = isObj(st.ui) ? st.ui : {};
    st.stream = isObj(st.stream) ? st.stream : {};
    var gestureStart = null, undo = [];
    var device = {
      deviceType: "CoreAudio", outputDeviceName: "Built-in Output", inputDeviceName: "Built-in Microphone", muteInput: true,
      sampleRate: 48000, bufferSize: 512, error: "", outputDevices: ["Built-in Output", "Studio Interface"],
      inputDevices: ["Built-in Microphone", "Studio Interface", "USB Microphone"], sampleRates: [44100, 48000, 88200, 96000],
      bufferSizes: [128, 256, 512, 1024], activeOutputPair: 0, activeInputPair: 0, outputChannelNames: ["1", "2"], inputChannelNames: ["1", "2"],
    };
    var fail = function (text) { return { error: text }; };
    var whole = function () { return copy(st); };
    return {
      handle: function (command, data) {
        data = isObj(data) ? data : {};
        var s = st.stream;
        switch (command) {
          case "initialize": return whole();
          case "begin": gestureStart = copy(st.values); return true;
          case "end":
            if (gestureStart && JSON.stringify(gestureStart) !== JSON.stringify(st.values)) undo.push(gestureStart);
            gestureStart = null;
            return whole();
          case "set": {
            var d = isObj(st.schema) ? st.schema[data.id] : null, v = data.value;
            if (!d || !fin(v) || v < d.min || v > d.max) return fail("参数值超出范围");
            st.values[data.id] = v;
            st.dirty = true;
            return whole();
          }
          case "ui": Object.keys(data).forEach(function (k) { st.ui[k] = data[k]; }); return whole();
          case "setRole":
            s.role = data.role === "receive" ? "receive" : "send";
            s.active = false;
            s.status = "idle";
            return whole();
          case "allowSameMachineLoop": s.allowSameMachineLoopback = data.allow === true; return whole();
          case "receiveVideoConfig": s.receiveVideoMask = fin(data.mask) ? data.mask : 2; return whole();
          case "talkbackOptions":
            ["localTalkback", "talkbackGain", "allowTalkback", "allowDawVideo", "allowCameraVideo"].forEach(function (k) { if (k in data) s[k] = data[k]; });
            return whole();
          case "openWebsite": case "playStandaloneTestSound": case "startWindowDrag": case "minimizeWindow":
            return { ok: true };
          case "getStandaloneAudio": return copy(device);
          case "setStandaloneAudio":
            ["outputDeviceName", "inputDeviceName", "sampleRate", "bufferSize", "inputPairIndex", "muteInput"].forEach(function (k) { if (k in data) device[k] = data[k]; });
            if ("outputPairIndex" in data) device.activeOutputPair = data.outputPairIndex;
            return copy(device);
          case "parseJoinLink": {
            var link = str(data.link).trim();
            if (!link) return fail("请输入有效链接或房间号");
            var url = null;
            try { url = new URL(link); } catch (e) { url = null; }
            if (url && url.host) {
              var room = url.searchParams.get("room");
              if (room) s.roomId = room;
              var key = url.searchParams.get("key") || url.searchParams.get("pwd");
              if (key) s.roomKey = key;
              var scheme = url.protocol.replace(":", "").toLowerCase();
              s.relayUrl = (scheme === "https" ? "wss" : scheme === "http" ? "ws" : scheme) + "://" + url.host;
            } else {
              s.roomId = link.slice(0, 32);
            }
            s.listenUrl = listenAddress(s.relayUrl, s.roomId);
            return whole();
          }
          case "sendComment": {
            var text = str(data.text).trim();
            if (!text) return fail("请输入批注内容");
            s.comments = [{ author: str(data.author).trim() || "Collaborator", text: text, timeMs: num(s.playheadMs, 0), createdAt: "Now" }].concat(arr(s.comments));
            return whole();
          }
          case "streamToggle": {
            s.active = "active" in data ? data.active === true : !s.active;
            var q = Math.round(num(st.values.quality, 1));
            s.status = s.active ? "live" : "idle";
            s.listeners = s.active ? 2 : 0;
            s.rxSampleRate = s.active ? 48000 : 0;
            s.rxBufferMs = s.active ? 140 : 0;
            s.bitrateKbps = s.active ? (q === 0 ? 192 : q === 2 ? 2304 : 1536) : 0;
            return whole();
          }
          case "streamConfig":
            if (str(data.relayUrl)) s.relayUrl = data.relayUrl;
            if (str(data.roomId)) s.roomId = data.roomId;
            s.roomKey = str(data.roomKey).trim();
            s.listenUrl = listenAddress(s.relayUrl, s.roomId);
            st.ui.relayUrl = s.relayUrl;
            return whole();
          case "newRoom": {
            var code = "KX-";
            for (var i = 0; i < 6; i++) code += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ".charAt(Math.floor(Math.random() * 36));
            s.roomId = code;
            s.listenUrl = listenAddress(s.relayUrl, s.roomId);
            return whole();
          }
          case "clearComments": s.comments = []; return whole();
          default: return whole();
        }
      },
    };
  }
  function installMock() {
    return fetch("parameter-schema.json").then(function (r) { return r.json(); }).then(function (initial) { mock = createMock(initial); });
  }

  // ---- binding -------------------------------------------------------------------------
  function on(id, type, handler) { $(id).addEventListener(type, handler); }

  function bindAll() {
    bindDialogs();
    on("brand", "click", openWebsite);
    on("mini-brand", "click", openWebsite);
    Array.from(document.querySelectorAll("[data-role-value]")).forEach(function (b) {
      b.addEventListener("click", function () {
        app.configDirty = false;
        fire("setRole", { role: b.getAttribute("data-role-value") });
      });
    });
    Array.from(document.querySelectorAll("[data-quality-value]")).forEach(function (b) {
      b.addEventListener("click", function () { change("quality", Number(b.getAttribute("data-quality-value"))); });
    });
    on("collapse-btn", "click", function () { setCollapsed(true); });
    on("expand-btn", "click", function () { setCollapsed(false); });
    on("meters", "click", resetPeaks);
    ["clock-chip", "receive-transport"].forEach(function (id) {
      on(id, "click", cycleClock);
      on(id, "keydown", function (e) { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); cycleClock(); } });
    });
    on("mini-clock", "click", cycleClock);
    on("settings-btn", "click", openSettings);

    ["room-field", "key-field", "relay-field"].forEach(function (id) {
      on(id, "input", function () { app.configDirty = true; });
      on(id, "blur", function () {
        if (!app.configDirty) return;
        if (id === "room-field" && isJoinLink($("room-field").value.trim())) parseLink(false).catch(noop);
        else saveStreamConfig(true).catch(noop);
      });
      on(id, "keydown", function (e) {
        if (e.key !== "Enter") return;
        e.preventDefault();
        if (id === "room-field" && isJoinLink($("room-field").value.trim())) parseLink(true).catch(noop);
        else saveStreamConfig(false).catch(noop);
      });
    });
    on("room-field", "paste", function () {
      setTimeout(function () {
        if (!isJoinLink($("room-field").value.trim())) return;
        parseLink(true).catch(noop);
      }, 20);
    });
    on("main-action", "click", mainAction);
    on("mini-stream", "click", function () { $("main-action").click(); });
    on("new-room", "click", function () { app.configDirty = false; fire("newRoom"); });
    on("copy-link", "click", function () { copyLink(); });
    on("qr-btn", "click", openQr);
    on("qr-copy", "click", function () { copyLink(qrLink); });
    Array.from(document.querySelectorAll("[data-qr-mode]")).forEach(function (b) {
      b.addEventListener("click", function () { qrMode = b.getAttribute("data-qr-mode"); renderQrDialog(); });
    });

    on("security-btn", "click", function () {
      openDialog("security-dialog", function () { secDraft = securityOf(app.stream); renderSecurityDialog(); });
    });
    on("sec-e2ee", "click", function () { secDraft.e2eeEnabled = !secDraft.e2eeEnabled; renderSecurityDialog(); sendSecurity(); });
    on("sec-watermark", "click", function () { secDraft.watermarkEnabled = !secDraft.watermarkEnabled; renderSecurityDialog(); sendSecurity(); });
    on("sec-max", "change", function (e) { secDraft.maxListeners = Number(e.target.value); sendSecurity(); });
    on("sec-expire", "change", function (e) { secDraft.expireMinutes = Number(e.target.value); sendSecurity(); });
    on("sec-apply", "click", function () {
      send("securityOptions", copy(secDraft)).then(function () {
        $("security-dialog").close();
        showNotice(t("Security settings saved"));
      }, noop);
    });

    Array.from(document.querySelectorAll("[data-share]")).forEach(function (b) {
      b.addEventListener("click", function () {
        var key = b.getAttribute("data-share"), data = {};
        var current = key === "allowTalkback" ? app.stream[key] !== false : app.stream[key] === true;
        data[key] = !current;
        fire("talkbackOptions", data);
      });
    });
    on("local-mute", "click", function () { change("local_mute", num(app.values.local_mute, 0) > 0.5 ? 0 : 1); });
    ["set-return", "return-toggle", "mini-return"].forEach(function (id) { on(id, "click", toggleReturn); });
    on("loopback-toggle", "click", function () { fire("allowSameMachineLoop", { allow: app.stream.allowSameMachineLoopback !== true }); });
    Array.from(document.querySelectorAll("button[data-language]")).forEach(function (b) {
      b.addEventListener("click", function () { hideTooltip(); preference("language", b.getAttribute("data-language")); });
    });
    Array.from(document.querySelectorAll("[data-tips]")).forEach(function (b) {
      b.addEventListener("click", function () { hideTooltip(); preference("tips", b.getAttribute("data-tips")); });
    });
    on("scale-choice", "click", function (e) {
      var b = e.target.closest("[data-scale]");
      if (b) { hideTooltip(); preference("scale", Number(b.getAttribute("data-scale"))); }
    });
    on("scale-reset", "click", function () { hideTooltip(); preference("scale", 0.65); });
    on("relay-reset", "click", function () {
      $("relay-field").value = DEFAULT_RELAY;
      saveStreamConfig(true).then(function () { showNotice(t("Default server restored")); }, noop);
    });
    on("clear-notes", "click", function () { fire("clearComments"); });
    on("open-guide", "click", openGuide);
    on("open-manual", "click", function () { openDialog("manual-dialog", renderManual); });
    on("open-about", "click", function () { openDialog("about-dialog"); });
    on("settings-dialog", "close", stopCapture);

    on("guide-skip", "click", finishGuide);
    on("guide-prev", "click", function () { if (guide.step > 0) { guide.step -= 1; renderGuide(false); } });
    on("guide-next", "click", function () {
      if (guide.step >= 2) { finishGuide(); return; }
      guide.step += 1;
      renderGuide(false);
    });
    on("guide-dialog", "close", function () { if (app.ui.onboardingDone !== true) preference("onboardingDone", true); });

    bindPttButton($("ptt-btn"));
    bindPttButton($("mini-ptt"));
    $("latch-btn").addEventListener("pointerdown", function (e) { if (e.button === 0) pressLatch(); });
    $("automute-btn").addEventListener("click", pressAutoMute);
    $("mini-latch").addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      if (autoMode()) pressAutoMute(); else pressLatch();
    });
    on("ptt-capture", "click", function () {
      capturing = !capturing;
      refreshHotkeyStatus();
    });
    on("ptt-reset", "click", function () { stopCapture(); preference("pttKey", "Ctrl+KeyQ"); });
    on("ptt-disable", "click", function () {
      stopCapture();
      if (ptt.held) pttPress(false);
      preference("pttKey", "None");
    });
    on("ptt-presets", "click", function (e) {
      var b = e.target.closest("[data-ptt-preset]");
      if (b) { stopCapture(); preference("pttKey", b.getAttribute("data-ptt-preset")); }
    });
    on("global-ptt", "click", function () { preference("globalPttEnabled", app.ui.globalPttEnabled === false); });
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("blur", function () { if (ptt.held && ptt.code) pttPress(false); });

    bindIoDialog();
    bindVideo();
    bindAudioDialog();
    on("note-send", "click", sendNote);
    on("note-text", "keydown", function (e) { if (e.key === "Enter") { e.preventDefault(); sendNote(); } });
    on("reply-cancel", "click", cancelReply);

    document.addEventListener("pointerover", onPointerOver);
    document.addEventListener("pointerout", onPointerOut);
    document.addEventListener("pointerdown", hideTooltip, true);

    var titleBar = $("title-bar");
    titleBar.addEventListener("mousedown", function (e) {
      if (e.button !== 0 || e.clientX < 76 || e.detail > 1) return;
      fire("startWindowDrag");
    });
    titleBar.addEventListener("dblclick", function (e) { if (e.clientX >= 76) fire("minimizeWindow"); });
  }

  function openWebsite() {
    if (native) fire("openWebsite");
    else window.open(WEBSITE, "_blank", "noopener");
  }
  function setCollapsed(collapsed) {
    if (collapsed) {
      closeAllDialogs();
      hideTooltip();
    }
    preference("collapsed", collapsed);
  }

  // ---- start-up ------------------------------------------------------------------------
  function start() {
    dialogs().forEach(function (d) { if ($("app").contains(d)) document.body.appendChild(d); });
    replaceIcons();
    buildScaleChoice();
    buildPttPresets();
    var ready = native ? Promise.resolve() : installMock();
    ready.then(function () { return send("initialize"); }).then(function (first) {
      buildKnobs();
      sync(first);
      layout();
      window.addEventListener("resize", layout);
      bindAll();
      setInterval(refreshExpiry, 1000);
      if (native) bridge.on("tovelFrame", onFrame);
      page.ready = true;
      document.body.setAttribute("data-ready", "1");
      if (isObj(first) && isObj(first.ui) && first.ui.onboardingDone === false)
        setTimeout(function () { if (!anyDialogOpen()) openGuide(); }, 180);
    }).catch(function (e) {
      showNotice(e && e.message ? e.message : String(e), true);
    });
  }

  // What the page's tests reach.
  page.app = app;
  page.native = native;
  page.send = send;
  page.begin = begin;
  page.end = end;
  page.set = setValue;
  page.change = change;
  page.preference = preference;
  page.sync = sync;
  page.onFrame = onFrame;
  page.t = t;
  page.pick = pick;
  page.timecode = timecode;
  page.barBeatParts = barBeatParts;
  page.expiryText = expiryText;
  page.encodeQrMatrix = encodeQrMatrix;
  page.renderQrSvg = renderQrSvg;
  page.qrParts = { rsDivisor: rsDivisor, rsRemainder: rsRemainder, formatBits: qrFormatBits, versionBits: qrVersionBits };
  page.parseKeySpec = parseKeySpec;
  page.formatKeySpec = formatKeySpec;
  page.dangerousSpec = dangerousSpec;
  page.globalEligible = globalEligible;
  page.stoneCrop = stoneCrop;
  page.catalog = catalog;
  page.video = video;
  window.tovelListenPage = page;

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
