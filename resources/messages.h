#pragma once

#include <string_view>

// Every message the program shows the user, in Arabic. "%1", "%2"... are filled in by the window.
namespace qalvenor::resources {

// Start-up could not open the phone book; the program ends.
inline constexpr std::u16string_view kStartupFailed =
    u"تعذر فتح دفتر الهاتف، ولذلك لن يعمل البرنامج.";
inline constexpr std::u16string_view kStartupAccessFormat =
    u"هذا الملف بتنسيق Microsoft Access، والبرنامج لا يفتحه مباشرة. "
    u"انقل ما فيه إلى دفتر هاتف جديد بالأمر: qalvenor-db import";

// What did not happen.
inline constexpr std::u16string_view kAddFailed = u"لم تتم إضافة السجل.";
inline constexpr std::u16string_view kEditFailed = u"لم يتم حفظ التعديل.";
inline constexpr std::u16string_view kDeleteFailed = u"لم يتم حذف السجل.";
inline constexpr std::u16string_view kRefreshFailed = u"تعذرت إعادة قراءة دفتر الهاتف.";

// A write that succeeded, followed by a re-read that did not.
inline constexpr std::u16string_view kAddedNotReread =
    u"تمت إضافة السجل وحفظه، لكن تعذرت إعادة قراءة دفتر الهاتف بعد ذلك.";
inline constexpr std::u16string_view kEditedNotReread =
    u"تم حفظ التعديل، لكن تعذرت إعادة قراءة دفتر الهاتف بعد ذلك.";

// Why, in the user's words.
inline constexpr std::u16string_view kBecauseReadOnly =
    u"ملف دفتر الهاتف للقراءة فقط، فلا يمكن الكتابة فيه.";
inline constexpr std::u16string_view kBecauseBusy =
    u"قاعدة البيانات مشغولة في برنامج آخر. حاول مرة أخرى بعد قليل.";
inline constexpr std::u16string_view kBecauseDiskFull = u"لا توجد مساحة كافية على القرص.";
inline constexpr std::u16string_view kBecauseNoCurrentEntry =
    u"لا يوجد سجل حالي: لم يجد البحث الأخير أي سجل. اختر سجلاً أولاً.";
inline constexpr std::u16string_view kBecauseEmpty = u"دفتر الهاتف فارغ.";
inline constexpr std::u16string_view kBecauseGone = u"هذا السجل لم يعد موجوداً: حذفه برنامج آخر.";
inline constexpr std::u16string_view kBecauseChanged =
    u"غيّر برنامج آخر هذا السجل بعد أن عرضه البرنامج. القيم المحفوظة فيه الآن:\n"
    u"الاسم: %1\nالهاتف: %2\nالعنوان: %3";
inline constexpr std::u16string_view kBecauseCorrupt = u"ملف دفتر الهاتف تالف.";
inline constexpr std::u16string_view kBecauseNotOpen = u"دفتر الهاتف غير مفتوح.";
inline constexpr std::u16string_view kBecauseOther = u"حدث خطأ في ملف دفتر الهاتف.";

// Shown for a stored value that is null, in the list of stored values.
inline constexpr std::u16string_view kNoValue = u"(لا شيء)";

// What the user can do next.
inline constexpr std::u16string_view kTypedTextsKept = u"ما كتبته باقٍ في الخانات.";
inline constexpr std::u16string_view kEditAgainToOverwrite =
    u"ما كتبته باقٍ في الخانات؛ اضغط «تعديل» مرة أخرى لحفظه مكان هذه القيم.";
inline constexpr std::u16string_view kDeleteAgainToRemove =
    u"اضغط «حذف» مرة أخرى لحذف السجل كما هو محفوظ الآن.";

}  // namespace qalvenor::resources
