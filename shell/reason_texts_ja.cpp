/*
 * Turns a failure into the Japanese sentence shown to the user, by searching one of two constant
 * tables. A system error is looked up by its errno value; any other kind is looked up by the kind,
 * and its detail number is put into the text where the text has room for it. A failure found in
 * neither table falls through to the English text, so a missing row costs the translation but not
 * the message.
 */
#include "shell/reason_texts_ja.h"

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace quorvel {
namespace {

using enum FailureKind;

// "{}" stands for the failure's detail (a compression code, bits per pixel).
struct KindText {
  // The search key. The first matching row wins, so a second row for the same kind would never be
  // reached.
  FailureKind kind;
  // May hold one "{}"; a second would be shown as it stands.
  std::string_view text;
};

// A kind added to the enumeration needs a row here to be shown in Japanese; nothing at compile
// time asks for it.
constexpr KindText kKindTexts[] = {
    {notEnoughMemory, "メモリが足りません。"},
    {isDirectory, "ファイルではなくフォルダです。"},
    {notOrdinaryFile, "通常のファイルではありません。"},
    {fileTooLarge, "ファイルが大きすぎます。"},
    {notBmp, "BMPファイルではありません。"},
    {badHeaderSize, "ヘッダーの大きさが正しくありません。"},
    {truncatedHeader, "ヘッダーが途中で切れています。"},
    {badPlaneCount, "プレーン数が正しくありません。"},
    {huffmanCompression, "対応していない圧縮形式です（Huffman 1D）。"},
    {rle24Compression, "対応していない圧縮形式です（RLE24）。"},
    {jpegCompression, "対応していない圧縮形式です（JPEG）。"},
    {pngCompression, "対応していない圧縮形式です（PNG）。"},
    {unknownCompression, "対応していない圧縮形式です（{}）。"},
    {unsupportedDepth, "対応していない色数です（{}ビット/ピクセル）。"},
    {badDepth, "1ピクセルのビット数が正しくありません（{}）。"},
    {depthNotDecoded, "1ピクセルのビット数が正しくありません。"},
    {depthNotForCompression, "1ピクセルのビット数が圧縮形式に合いません。"},
    {badWidth, "画像の幅が正しくありません。"},
    {badHeight, "画像の高さが正しくありません。"},
    {imageTooLarge, "画像が大きすぎます。"},
    {topDownRle, "RLE圧縮の画像が上から下への並びになっています。"},
    {badMasks, "ビットフィールドのマスクが正しくありません。"},
    {badProfile, "カラープロファイルが正しくありません。"},
    {unsupportedProfile, "対応していないカラープロファイルです。"},
    {badPixelOffset, "画素データの位置が正しくありません。"},
    {badPaletteSize, "パレットの大きさが正しくありません。"},
    {truncatedPixels, "画素データが途中で切れています。"},
    {brokenRle, "RLEデータが壊れています。"},
    {truncatedRle, "RLEデータが途中で切れています。"},
    {rleTooShort, "RLEデータが画像の大きさに足りません。"},
    {emptyPicture, "画像が空です。"},
    {rasterOperationFailed, "ラスター演算に失敗しました。"},
    {folderBusy, "同じフォルダで別の置き換えが実行中です。"},
};

// These texts are returned unchanged, so a "{}" in one would reach the user. On Linux ENOTSUP and
// EOPNOTSUPP are the same number, as are EAGAIN and EWOULDBLOCK, so one row serves both names.
struct SystemText {
  int error;
  std::string_view text;
};

// The system errors that reading, writing, deleting and renaming can meet.
constexpr SystemText kSystemTexts[] = {
    {EISDIR, "ファイルではなくフォルダです。"},
    {EEXIST, "同じ名前のファイルがすでにあります。"},
    {ENOSPC, "ディスクの空き容量が足りません。"},
    {ENOENT, "ファイルまたはフォルダが見つかりません。"},
    {EACCES, "アクセスが拒否されました。"},
    {EPERM, "この操作は許可されていません。"},
    {EFBIG, "ファイルが大きすぎます。"},
    {EROFS, "読み取り専用のファイルシステムです。"},
    {EDQUOT, "ディスクの使用量の上限を超えました。"},
    {EIO, "入出力エラーが起きました。"},
    {EMFILE, "開いているファイルが多すぎます。"},
    {ENFILE, "システム全体で開いているファイルが多すぎます。"},
    {ENOTDIR, "パスの途中がフォルダではありません。"},
    {EXDEV, "別のドライブへは名前を変更できません。"},
    {ENAMETOOLONG, "ファイル名が長すぎます。"},
    {EBUSY, "ファイルが使用中です。"},
    {ETXTBSY, "ファイルが使用中です。"},
    {ENOMEM, "メモリが足りません。"},
    {ELOOP, "シンボリックリンクの参照が多すぎます。"},
    {EINVAL, "引数が正しくありません。"},
    {EOVERFLOW, "ファイルが大きすぎて扱えません。"},
    {ENOTEMPTY, "フォルダが空ではありません。"},
    {EMLINK, "リンクが多すぎます。"},
    {EILSEQ, "ファイル名に使えない文字が含まれています。"},
    {EINTR, "操作が中断されました。"},
    {EAGAIN, "リソースが一時的に使用できません。"},
    {ECANCELED, "操作が取り消されました。"},
    {ENOLCK, "ファイルをロックできません。"},
    {ENOTSUP, "この操作には対応していません。"},
    {ENOSYS, "この機能は実装されていません。"},
    {EBADF, "ファイル記述子が正しくありません。"},
    {ESPIPE, "シークできないファイルです。"},
    {EPIPE, "パイプが切断されました。"},
    {ENOBUFS, "バッファの空きが足りません。"},
    {ENXIO, "デバイスまたはアドレスがありません。"},
    {ENODEV, "デバイスがありません。"},
    {ENOMEDIUM, "メディアが入っていません。"},
    {EUCLEAN, "ファイルシステムの修復が必要です。"},
    {EBADMSG, "データが壊れています。"},
    {ENODATA, "データがありません。"},
    {ENOKEY, "暗号化されたフォルダの鍵がありません。"},
    {EKEYEXPIRED, "暗号化の鍵の期限が切れています。"},
    {EKEYREVOKED, "暗号化の鍵が無効になっています。"},
    // Folders on the network or on a file system of a program of its own.
    {ESTALE, "ネットワーク上のファイルの参照が古くなっています。"},
    {ENOTCONN, "ファイルシステムとの接続が切れています。"},
    {ETIMEDOUT, "接続がタイムアウトしました。"},
    {ECONNRESET, "接続がリセットされました。"},
    {ECONNABORTED, "接続が中断されました。"},
    {ECONNREFUSED, "接続が拒否されました。"},
    {ESHUTDOWN, "接続が閉じられています。"},
    {EHOSTDOWN, "接続先のホストが停止しています。"},
    {EHOSTUNREACH, "接続先のホストに到達できません。"},
    {ENETDOWN, "ネットワークが停止しています。"},
    {ENETUNREACH, "ネットワークに到達できません。"},
    {ENOLINK, "接続先へのリンクが切れています。"},
    {ECOMM, "通信エラーが起きました。"},
    {EPROTO, "プロトコルエラーが起きました。"},
    {EREMOTEIO, "リモートの入出力エラーが起きました。"},
};

// The detail is read as unsigned, as in the English text: a compression code
// of 2^31 or more is that number, not a negative one.
std::string withDetail(std::string_view text, int detail) {
  std::string out(text);
  // A text without the mark is returned as it is, whatever the detail holds.
  if (const size_t at = out.find("{}"); at != std::string::npos) {
    // A detail of -1 is written as 4294967295. The 2 is the length of "{}".
    out.replace(at, 2, std::to_string(static_cast<uint32_t>(detail)));
  }
  return out;
}

}  // namespace

std::string japaneseReasonText(const Failure& reason) {
  // The bare name is the enumerator, brought in by the using declaration above; reason.systemError
  // is the errno value, read only for this kind.
  if (reason.kind == systemError) {
    for (const SystemText& entry : kSystemTexts) {
      if (entry.error == reason.systemError) return std::string(entry.text);
    }
  } else {
    for (const KindText& entry : kKindTexts) {
      if (entry.kind == reason.kind) return withDetail(entry.text, reason.detail);
    }
  }
  // Reached from both branches when their search finds no row.
  return englishText(reason);
}

}  // namespace quorvel
