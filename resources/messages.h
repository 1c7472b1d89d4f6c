#pragma once

#include <string_view>

// Every message the program shows the user, in Arabic. "%1", "%2"... are filled in by the window.
namespace qalvenor::resources {

// Start-up could not open the phone book; the program ends. The reasons and next steps for each
// kind of failure follow at the end.
inline constexpr std::u16string_view kStartupFailed =
    u"تعذر فتح دفتر الهاتف، ولذلك لن يعمل البرنامج.";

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

// While the program waits for another computer's hold of the phone book on a shared folder:
// the computer (%1), since when (%2, a time as kAtTime words it), how long it has waited (%3
// seconds), then how long until the hold can be taken over should that computer have stopped (%4
// seconds).
inline constexpr std::u16string_view kHoldWaitHeld =
    u"دفتر الهاتف في المجلد المشترك محجوز الآن على الحاسوب «%1» منذ %2. ينتظر البرنامج حتى "
    u"يفرغ منه (منذ %3 ثانية).";
inline constexpr std::u16string_view kHoldWaitEmpty =
    u"ملف القفل بجانب دفتر الهاتف فارغ: توقف حاسوب وهو يكتبه، أو أفرغه أحد بيده. ينتظر "
    u"البرنامج (منذ %3 ثانية).";
inline constexpr std::u16string_view kHoldWaitGarbled =
    u"ملف القفل بجانب دفتر الهاتف ليس من ملفات هذا البرنامج: غيّره أحد بيده أو برنامج آخر. "
    u"ينتظر البرنامج (منذ %3 ثانية).";
// The notice's title: the computer (%1).
inline constexpr std::u16string_view kHoldWaitTitle = u"دفتر الهاتف محجوز على الحاسوب «%1»";
inline constexpr std::u16string_view kHoldWaitTakeOver =
    u"إن كان ذلك الحاسوب قد توقف فسيأخذ البرنامج الحجز منه بعد %4 ثانية.";
inline constexpr std::u16string_view kHoldWaitTakeOverUnknown =
    u"إن كان ذلك الحاسوب قد توقف فسيأخذ البرنامج الحجز منه بعد نصف دقيقة على الأكثر.";
// The since-when text for an unreadable time.
inline constexpr std::u16string_view kUnknownTime = u"وقت غير معروف";

// A moment in this computer's local time: the time of day (%1), and the day (%2) when it is not
// today.
inline constexpr std::u16string_view kAtTime = u"الساعة %1";
inline constexpr std::u16string_view kAtTimeOnDay = u"الساعة %1 من يوم %2";

// What happens next when another computer holds the phone book on a shared folder: when its hold
// can be taken over (%1, as kAtTime words it), should it renew it no more.
inline constexpr std::u16string_view kHoldFreeAt =
    u"إن كان ذلك الحاسوب قد توقف فيمكن أخذ الحجز منه ابتداءً من %1، وإلا فسيتركه حين يفرغ منه.";
inline constexpr std::u16string_view kHoldFreeWithinHalfMinute =
    u"إن كان ذلك الحاسوب قد توقف فيمكن أخذ الحجز منه بعد نصف دقيقة على الأكثر، وإلا فسيتركه حين "
    u"يفرغ منه.";
// The same for a lock file that is empty or not one of this program's.
inline constexpr std::u16string_view kLockFreeAt =
    u"إن بقي ملف القفل كما هو فسيأخذ البرنامج الحجز ابتداءً من %1.";
inline constexpr std::u16string_view kLockFreeWithinHalfMinute =
    u"إن بقي ملف القفل كما هو فسيأخذ البرنامج الحجز بعد نصف دقيقة على الأكثر.";
inline constexpr std::u16string_view kTryAgainSoon = u"حاول مرة أخرى بعد قليل.";
inline constexpr std::u16string_view kPressRefreshAndRetry = u"اضغط تنشيط ثم أعد المحاولة.";

// Why, in the user's words.
inline constexpr std::u16string_view kBecauseReadOnly =
    u"ملف دفتر الهاتف للقراءة فقط، فلا يمكن الكتابة فيه.";
inline constexpr std::u16string_view kBecauseBusy =
    u"دفتر الهاتف مشغول في برنامج آخر. حاول مرة أخرى بعد قليل.";
// Another computer holds the phone book on a shared folder: the computer (%1), since when (%2, as
// kAtTime words it). What happens next follows (kHoldFreeAt...).
inline constexpr std::u16string_view kBecauseBusyOnComputer =
    u"دفتر الهاتف في المجلد المشترك محجوز الآن على الحاسوب «%1»، ولم يُكتب شيء.";
inline constexpr std::u16string_view kBecauseBusyOnComputerSince =
    u"دفتر الهاتف في المجلد المشترك محجوز الآن على الحاسوب «%1» منذ %2، ولم يُكتب شيء.";
// The lock file beside the phone book is empty, or not one of this program's; what happens next
// follows (kLockFreeAt...).
inline constexpr std::u16string_view kBecauseLockEmpty =
    u"ملف القفل بجانب دفتر الهاتف في المجلد المشترك فارغ: توقف حاسوب وهو يكتبه، أو أفرغه أحد "
    u"بيده، ولم يُكتب شيء.";
inline constexpr std::u16string_view kBecauseLockGarbled =
    u"ملف القفل بجانب دفتر الهاتف في المجلد المشترك ليس من ملفات هذا البرنامج: غيّره أحد بيده أو "
    u"برنامج آخر، ولم يُكتب شيء.";
// This computer's hold ended while it wrote: another computer (%1) took it over, since when (%2),
// or the lock file was removed, emptied or overwritten, or the lease ran out. kPressRefreshAndRetry
// follows.
inline constexpr std::u16string_view kBecauseHeldElsewhere =
    u"توقف هذا الحاسوب عن تجديد قفل دفتر الهاتف في المجلد المشترك مدة طويلة، فأخذه الحاسوب "
    u"«%1»، ولم يُحفظ شيء.";
inline constexpr std::u16string_view kBecauseHeldElsewhereSince =
    u"توقف هذا الحاسوب عن تجديد قفل دفتر الهاتف في المجلد المشترك مدة طويلة، فأخذه الحاسوب "
    u"«%1» %2، ولم يُحفظ شيء.";
inline constexpr std::u16string_view kBecauseLockRemoved =
    u"حُذف ملف القفل بجانب دفتر الهاتف في المجلد المشترك بينما كان هذا الحاسوب يكتب (حذفه أحد "
    u"بيده أو برنامج آخر)، فتوقف عن الكتابة ولم يُحفظ شيء.";
inline constexpr std::u16string_view kBecauseLockEmptied =
    u"أُفرغ ملف القفل بجانب دفتر الهاتف في المجلد المشترك بينما كان هذا الحاسوب يكتب، فتوقف عن "
    u"الكتابة ولم يُحفظ شيء.";
inline constexpr std::u16string_view kBecauseLockOverwritten =
    u"كُتب في ملف القفل بجانب دفتر الهاتف في المجلد المشترك شيء آخر بينما كان هذا الحاسوب يكتب، "
    u"فتوقف عن الكتابة ولم يُحفظ شيء.";
inline constexpr std::u16string_view kBecauseLeaseRanOut =
    u"توقف هذا الحاسوب أو انقطع عن المجلد المشترك مدة أطول من حجزه لدفتر الهاتف، فانتهى الحجز ولم "
    u"يُحفظ شيء.";
inline constexpr std::u16string_view kBecauseDiskFull = u"لا توجد مساحة كافية على القرص.";
inline constexpr std::u16string_view kBecauseNoCurrentEntry =
    u"لا يوجد سجل حالي: لم يجد البحث الأخير أي سجل. اختر سجلاً أولاً.";
inline constexpr std::u16string_view kBecauseEmpty = u"دفتر الهاتف فارغ.";
inline constexpr std::u16string_view kBecauseGone = u"هذا السجل لم يعد موجوداً: حذفه برنامج آخر.";
inline constexpr std::u16string_view kBecauseChanged =
    u"غيّر برنامج آخر هذا السجل بعد أن عرضه البرنامج. القيم المحفوظة فيه الآن:\n"
    u"الاسم: %1\nالهاتف: %2\nالعنوان: %3";
inline constexpr std::u16string_view kBecauseCorrupt = u"ملف دفتر الهاتف تالف.";
inline constexpr std::u16string_view kBecauseNumericField =
    u"جدول PHON في هذا الملف يحفظ النص الذي يشبه رقماً على أنه رقم، فيضيع الصفر في أول رقم "
    u"الهاتف (0551234871 يصبح 551234871)، ولذلك لا يكتب البرنامج فيه شيئاً. صدّر سجلاته إلى ملف CSV "
    u"بالأمر qalvenor-db export، ثم استوردها إلى دفتر جديد بالأمر qalvenor-db import.";
inline constexpr std::u16string_view kBecauseServerUnreachable =
    u"لا يمكن الوصول الآن إلى خادم قاعدة البيانات الذي يحفظ دفتر الهاتف، ولم يُكتب شيء. حاول مرة "
    u"أخرى بعد عودة الاتصال.";
inline constexpr std::u16string_view kBecauseConnectionLost =
    u"انقطع الاتصال بخادم قاعدة البيانات، ولم يُحفظ شيء. الأمر التالي يتصل بالخادم من جديد.";
inline constexpr std::u16string_view kBecauseOutcomeUnknown =
    u"انقطع الاتصال بخادم قاعدة البيانات لحظة الحفظ، ولا يُعرف بعد هل حُفظ التغيير. اضغط تنشيط "
    u"لترى ما في دفتر الهاتف قبل أن تعيد المحاولة.";
inline constexpr std::u16string_view kBecauseNotGranted =
    u"دور هذا الحاسوب على خادم قاعدة البيانات يسمح بقراءة دفتر الهاتف لا بالكتابة فيه، ولم يُكتب "
    u"شيء. اطلب من مدير الخادم أن يمنحه إذن الكتابة بأمر GRANT المذكور في التفاصيل.";
inline constexpr std::u16string_view kBecauseServerRefused =
    u"رفض خادم قاعدة البيانات الاتصال من جديد، ولم يُكتب شيء (التفاصيل تذكر السبب وما يصلحه).";
inline constexpr std::u16string_view kBecauseNotOpen = u"دفتر الهاتف غير مفتوح.";
inline constexpr std::u16string_view kBecauseOther = u"حدث خطأ في ملف دفتر الهاتف.";

// An edit that met an entry another program had changed meanwhile: nothing was written, and each
// box is accounted for. %1 is a box's label, %2 a stored value.
inline constexpr std::u16string_view kBecauseChangedNothingWritten =
    u"غيّر برنامج آخر هذا السجل بعد أن عرضه البرنامج، فلم يُكتب شيء.";
inline constexpr std::u16string_view kFieldTookStored =
    u"خانة «%1» لم تغيّرها أنت، فأخذت القيمة المحفوظة الآن: %2";
inline constexpr std::u16string_view kFieldBothChanged =
    u"خانة «%1» غيّرتها أنت وغيّرها البرنامج الآخر: المحفوظ الآن %2، وفي الخانة ما كتبته.";
inline constexpr std::u16string_view kFieldBothSame =
    u"خانة «%1» غيّرها البرنامج الآخر إلى ما كتبته أنت نفسه.";
// The boxes that the user changed (%1) are stored by the next Edit; over the other program's
// change in those of %2.
inline constexpr std::u16string_view kEditAgainToStoreTyped =
    u"اضغط «تعديل» مرة أخرى لحفظ ما كتبته في: %1.";
inline constexpr std::u16string_view kEditAgainReplacesStored =
    u"وسيحل ما كتبته محل ما حفظه البرنامج الآخر في: %1.";
inline constexpr std::u16string_view kBoxesShowStored = u"الخانات تعرض الآن السجل كما هو محفوظ.";
// Between the names of boxes in a list.
inline constexpr std::u16string_view kListSeparator = u"، ";

// The entry that the boxes showed is gone: they keep the texts but stand for no stored entry.
inline constexpr std::u16string_view kBecauseNoEntryShown =
    u"الخانات لا تعرض سجلاً محفوظاً: السجل الذي كانت تعرضه حذفه برنامج آخر.";
inline constexpr std::u16string_view kAddOrShowAnEntry =
    u"اضغط «اضافة» لحفظ ما في الخانات سجلاً جديداً، أو اعرض سجلاً بأزرار التنقل أو بزر «تنشيط».";
inline constexpr std::u16string_view kRereadFailedPressRefresh =
    u"وتعذرت إعادة قراءة دفتر الهاتف بعد ذلك؛ اضغط «تنشيط» لإعادة قراءته.";

// Shown for a stored value that is null, in the list of stored values.
inline constexpr std::u16string_view kNoValue = u"(لا شيء)";

// What the user can do next.
inline constexpr std::u16string_view kTypedTextsKept = u"ما كتبته باقٍ في الخانات.";
inline constexpr std::u16string_view kDeleteAgainToRemove =
    u"الخانات تعرض الآن السجل كما هو محفوظ؛ اضغط «حذف» مرة أخرى لحذفه.";

// Why start-up failed, one for each kind of failure (%1: the phone book's full path), and the next
// step. Where the next step is a command, the window puts it on the line after the step.
inline constexpr std::u16string_view kStartupMissing =
    u"لا يوجد دفتر الهاتف db1.mdb في مجلد البرنامج:\n%1";
inline constexpr std::u16string_view kStartupMissingNext =
    u"انسخ دفتر هاتفك إلى هذا المكان، أو أنشئ دفتراً جديداً فارغاً بالأمر التالي ثم شغّل "
    u"البرنامج من جديد:";
inline constexpr std::u16string_view kStartupNotAFile =
    u"في مكان دفتر الهاتف مجلد أو شيء آخر ليس ملفاً:\n%1";
inline constexpr std::u16string_view kStartupNotAFileNext =
    u"انقله من هذا المكان أو غيّر اسمه، ثم ضع دفتر هاتفك مكانه باسم db1.mdb وشغّل البرنامج من "
    u"جديد.";
inline constexpr std::u16string_view kStartupOtherKind =
    u"الملف ليس دفتر هاتف، بل ملف من نوع آخر (أو ملف فارغ):\n%1";
inline constexpr std::u16string_view kStartupOtherKindNext =
    u"انقله من هذا المكان وضع دفتر هاتفك مكانه. إن كان جدول بيانات (CSV) أو جهات اتصال (vCard) "
    u"فانقل ما فيه إلى دفتر هاتف بالأمر qalvenor-db import.";
inline constexpr std::u16string_view kStartupAccess =
    u"الملف بتنسيق Microsoft Access من البرنامج القديم، والبرنامج لا يفتحه مباشرة:\n%1";
inline constexpr std::u16string_view kStartupAccessNext =
    u"انقل ما فيه إلى دفتر هاتف جديد بالأمر التالي، الذي يغيّر اسم الملف القديم إلى "
    u"db1-access.mdb ويستورد منه، ثم شغّل البرنامج من جديد:";
inline constexpr std::u16string_view kStartupNoTable =
    u"الملف قاعدة بيانات، لكن ليس فيه جدول دفتر الهاتف «PHON»:\n%1";
inline constexpr std::u16string_view kStartupNoTableNext =
    u"تأكد أن هذا ملف دفتر هاتفك؛ إن لم يكن فانقله وضع دفتر هاتفك مكانه باسم db1.mdb.";
inline constexpr std::u16string_view kStartupNoField =
    u"في جدول «PHON» حقل ناقص من حقول دفتر الهاتف (Name وphon وADDERSS)؛ التفاصيل تسمّيه:\n%1";
inline constexpr std::u16string_view kStartupNoFieldNext =
    u"ضع مكانه دفتر هاتف سليماً، أو أضف الحقل الناقص إلى الجدول ببرنامج لقواعد بيانات SQLite.";
inline constexpr std::u16string_view kStartupNoPermission =
    u"ليس لحسابك إذن بقراءة دفتر الهاتف:\n%1";
inline constexpr std::u16string_view kStartupNoPermissionNext =
    u"اطلب من صاحب الملف أو من مسؤول الجهاز أن يمنحك إذن القراءة والكتابة على الملف ومجلده، ثم "
    u"شغّل البرنامج من جديد.";
inline constexpr std::u16string_view kStartupRefused =
    u"لم يسمح النظام للبرنامج بفتح دفتر الهاتف:\n%1";
inline constexpr std::u16string_view kStartupRefusedNext =
    u"تأكد أن لحسابك إذن القراءة والكتابة على الملف ومجلده، ثم شغّل البرنامج من جديد.";
inline constexpr std::u16string_view kStartupDamaged = u"دفتر الهاتف تالف أو مقطوع:\n%1";
inline constexpr std::u16string_view kStartupDamagedNext =
    u"افحصه بالأمر التالي؛ إن ظهر أنه تالف فضع مكانه آخر نسخة احتياطية منه:";
inline constexpr std::u16string_view kStartupBusy =
    u"دفتر الهاتف مقفل الآن في برنامج آخر، فلم يستطع البرنامج قراءته:\n%1";
inline constexpr std::u16string_view kStartupBusyNext =
    u"انتظر حتى ينتهي البرنامج الآخر أو أغلقه، ثم شغّل البرنامج من جديد.";
inline constexpr std::u16string_view kStartupBusyOnComputer =
    u"دفتر الهاتف في المجلد المشترك مفتوح للكتابة الآن على الحاسوب «%2»، فلم يستطع البرنامج "
    u"قراءته:\n%1";
// The same, since when (%3, as kAtTime words it).
inline constexpr std::u16string_view kStartupBusyOnComputerSince =
    u"دفتر الهاتف في المجلد المشترك محجوز الآن على الحاسوب «%2» منذ %3، فلم يستطع البرنامج "
    u"قراءته:\n%1";
inline constexpr std::u16string_view kStartupBusyOnComputerNext =
    u"انتظر قليلاً ثم شغّل البرنامج من جديد. إن كان دفتر الهاتف يُستعمل من حواسيب كثيرة في وقت "
    u"واحد فالأسلم نقله إلى خادم قاعدة بيانات بالأمر qalvenor-db link.";
inline constexpr std::u16string_view kStartupServerUnreachable =
    u"دفتر الهاتف مربوط بجدول على خادم قاعدة بيانات، ولم يستطع البرنامج الاتصال به:\n%2\n"
    u"ملف الربط:\n%1";
inline constexpr std::u16string_view kServerNamedInDetails = u"(اسمه في التفاصيل)";
inline constexpr std::u16string_view kStartupServerUnreachableNext =
    u"تأكد من أن الخادم يعمل وأن الشبكة متصلة، ثم شغّل البرنامج من جديد. إن تكرر ذلك فاسأل من "
    u"يدير الخادم (التفاصيل تذكر سبب الرفض).";
inline constexpr std::u16string_view kStartupConnectionLost =
    u"انقطع الاتصال بخادم قاعدة البيانات أثناء قراءة دفتر الهاتف المربوط:\n%1";
inline constexpr std::u16string_view kStartupConnectionLostNext =
    u"شغّل البرنامج من جديد بعد عودة الاتصال بالشبكة.";
// The server answered, but refused the connection or the table (%2: the server, %3: the line or
// the file to write, where there is one).
inline constexpr std::u16string_view kStartupNoPassword =
    u"يطلب خادم قاعدة البيانات «%2» كلمة مرور، ولا توجد على هذا الحاسوب كلمة مرور للدور الذي "
    u"يستعمله دفتر الهاتف المربوط:\n%1";
inline constexpr std::u16string_view kStartupNoPasswordNext =
    u"اكتب السطر الذي يلي في ملف كلمات المرور، وضع كلمة المرور مكان PASSWORD، ثم شغّل البرنامج من "
    u"جديد. مكان الملف على لينكس (وإذنه 0600) وعلى ويندوز:\n"
    u"Linux: ~/.pgpass — chmod 0600 ~/.pgpass\n"
    u"Windows: %APPDATA%\\postgresql\\pgpass.conf\n"
    u"السطر:\n%3";
inline constexpr std::u16string_view kStartupWrongPassword =
    u"رفض خادم قاعدة البيانات «%2» كلمة المرور المحفوظة على هذا الحاسوب للدور الذي يستعمله دفتر "
    u"الهاتف المربوط:\n%1";
inline constexpr std::u16string_view kStartupWrongPasswordNext =
    u"صحّح كلمة المرور في سطر هذا الخادم في ملف كلمات المرور، أو اسأل مدير الخادم عن كلمة المرور "
    u"الصحيحة، ثم شغّل البرنامج من جديد. مكان الملف على لينكس وعلى ويندوز:\n"
    u"Linux: ~/.pgpass\n"
    u"Windows: %APPDATA%\\postgresql\\pgpass.conf\n"
    u"السطر:\n%3";
inline constexpr std::u16string_view kStartupUntrustedServer =
    u"شهادة خادم قاعدة البيانات «%2» لم توقّعها جهة يثق بها هذا الحاسوب، فلم يتصل به البرنامج:\n%1";
inline constexpr std::u16string_view kStartupUntrustedServerNext =
    u"اطلب من مدير الخادم ملف شهادة الجهة التي وقّعت شهادة الخادم (ملف PEM)، وضعه في الملف "
    u"التالي، أو اربط دفتر الهاتف من جديد بعنوان فيه sslrootcert=مسار ذلك الملف، ثم شغّل البرنامج "
    u"من جديد:\n%3";
inline constexpr std::u16string_view kStartupUnknownRole =
    u"لا يعرف خادم قاعدة البيانات «%2» الدور الذي يستعمله دفتر الهاتف المربوط (التفاصيل "
    u"تسمّيه):\n%1";
inline constexpr std::u16string_view kStartupUnknownRoleNext =
    u"اطلب من مدير الخادم أن ينشئ هذا الدور، أو اربط دفتر الهاتف من جديد باسم الدور الصحيح "
    u"(user=) بالأمر qalvenor-db link، ثم شغّل البرنامج من جديد.";
inline constexpr std::u16string_view kStartupServerRefused =
    u"رفض خادم قاعدة البيانات «%2» الاتصال من هذا الحاسوب أو بهذا الدور (التفاصيل تذكر "
    u"السبب):\n%1";
inline constexpr std::u16string_view kStartupServerRefusedNext =
    u"اطلب من مدير الخادم أن يسمح بهذا الاتصال (في الملف pg_hba.conf)، ثم شغّل البرنامج من جديد.";
inline constexpr std::u16string_view kStartupNotGranted =
    u"الدور الذي يستعمله دفتر الهاتف على خادم قاعدة البيانات لا يملك إذن قراءة جدول دفتر "
    u"الهاتف:\n%1";
inline constexpr std::u16string_view kStartupNotGrantedNext =
    u"اطلب من مدير الخادم أن يمنح الدور هذا الإذن بأمر GRANT المذكور في التفاصيل، ثم شغّل البرنامج "
    u"من جديد.";

inline constexpr std::u16string_view kStartupOther =
    u"حدث خطأ أثناء فتح دفتر الهاتف (التفاصيل تذكره):\n%1";
inline constexpr std::u16string_view kStartupOtherNext =
    u"افحص الملف بالأمر التالي، ثم شغّل البرنامج من جديد:";

}  // namespace qalvenor::resources
