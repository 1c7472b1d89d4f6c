/*
 * Makes phone book entries with Arabic or Latin names, phone numbers and addresses, where the seed
 * and an index alone decide the content. Generate asks SourceOf which index the content comes
 * from, since some entries repeat an earlier one, and GenerateFresh draws the three fields from a
 * random stream belonging to that index. No state passes from one index to the next, so entries
 * can be made in any order. The number and order of the draws shape the result: adding, dropping
 * or moving one changes what an existing seed gives.
 */
#include "tools/generator.h"

#include <array>
#include <span>
#include <string_view>

namespace qalvenor::tools {
namespace {

// The word lists that names and addresses are drawn from.
constexpr std::string_view kMaleNames[] = {
    "محمد",       "أحمد",       "علي",        "عمر",        "خالد",       "عبد الله",
    "عبد الرحمن", "عبد العزيز", "يوسف",       "إبراهيم",    "حسن",        "حسين",
    "سعد",        "سعيد",       "سلمان",      "سليمان",     "فهد",        "فيصل",
    "ماجد",       "ناصر",       "نايف",       "بندر",       "تركي",       "سلطان",
    "طلال",       "وليد",       "زياد",       "طارق",       "ياسر",       "عادل",
    "كمال",       "جمال",       "منصور",      "مصطفى",      "محمود",      "حمزة",
    "بلال",       "أنس",        "معاذ",       "عثمان",      "صالح",       "سالم",
    "راشد",       "حمد",        "حمدان",      "جاسم",       "مبارك",      "مشعل",
    "بدر",        "عبد الملك",  "عبد الكريم", "عبد الرحيم", "عبد الحميد", "عبد المجيد",
    "عبد اللطيف", "عبد القادر", "عبد السلام", "عبد الرزاق", "عبد الإله",  "عبد الهادي",
    "عبد الوهاب", "عبد الناصر", "عبد الحكيم", "عبد الغني",  "عبد الباسط", "عبد الفتاح",
    "عبد المحسن", "عبد المنعم", "عبد الجواد", "هشام",       "هاني",       "هيثم",
    "وائل",       "رائد",       "رامي",       "سامي",       "سامر",       "شادي",
    "فادي",       "باسل",       "باسم",       "نبيل",       "جميل",       "كريم",
    "رضا",        "رياض",       "زكريا",      "يحيى",       "إسماعيل",    "إسحاق",
    "يعقوب",      "موسى",       "عيسى",       "هارون",      "داود",       "سليم",
    "نعيم",       "وسيم",       "حازم",       "حاتم",       "حامد",       "أمين",
    "أيمن",       "أسامة",      "أكرم",       "أنور",       "إياد",       "إيهاب",
    "بشير",       "بسام",       "توفيق",      "ثامر",       "جابر",       "جعفر",
    "جلال",       "حبيب",       "حسام",       "خليل",       "خميس",       "رشيد",
    "رفيق",       "زاهر",       "زهير",       "سعود",       "شريف",       "شاكر",
    "صابر",       "صلاح",       "صفوان",      "ضياء",       "طه",         "ظافر",
    "عامر",       "عاصم",       "عبيد",       "عدنان",      "عزيز",       "عصام",
    "علاء",       "عماد",       "عمار",       "عوض",        "غازي",       "غسان",
    "فؤاد",       "فارس",       "فاروق",      "فايز",       "فراس",       "فريد",
    "قاسم",       "قصي",        "لؤي",        "ماهر",       "مازن",       "مالك",
    "مجدي",       "محسن",       "مراد",       "مروان",      "مسعود",      "مصعب",
    "معتز",       "مهند",       "موفق",       "ناجي",       "نادر",       "نزار",
    "نصر",        "نضال",       "نواف",       "هاشم",       "همام",       "وجدي",
    "وحيد",       "ياسين",      "يزن",        "يونس",       "إدريس",      "أيوب",
    "جواد",       "حيدر",       "كاظم",       "مرتضى",      "مهدي",       "منير",
    "نجيب",       "راضي",       "سمير",       "شوقي",       "عاطف",       "عارف",
    "مختار",      "مدحت",       "ممدوح",      "نشأت",       "رمزي",       "لطفي",
    "عزت",        "فتحي",       "حلمي",       "صبري",       "رجب",        "شعبان",
    "رمضان",      "عيد",        "خلف",        "مشاري",      "متعب",       "سطام",
    "عبد المطلب", "أسعد",       "إلياس",      "بكر",        "تامر",       "ثابت",
    "جهاد",       "حمدي",       "رأفت",       "رامز",       "زكي",        "سيف",
    "شهاب",       "صخر",        "عبد العليم", "عرفات",      "غانم",       "فهمي",
    "قيس",        "لبيب",       "مأمون",      "محيي الدين", "نور الدين",  "صلاح الدين",
    "عز الدين",   "بهاء الدين", "علاء الدين", "شمس الدين",  "هلال",       "وديع",
    "يامن",       "أدهم",       "أوس",        "براء",       "تميم",       "جراح",
    "حارث",       "خطاب",       "ذياب",       "ربيع",       "زايد",       "سهيل",
    "شامل",       "صقر",        "عتيق",       "غيث",        "فواز",       "قتيبة",
    "مشهور",      "منذر",       "نمر",        "هادي",
};

// Used for the first name alone; the father's and grandfather's names come from kMaleNames for
// women too.
constexpr std::string_view kFemaleNames[] = {
    "فاطمة",  "مريم",    "عائشة", "خديجة", "زينب",   "سارة",  "نورة",  "هند",    "ليلى",  "سلمى",
    "منى",    "هدى",     "رنا",   "ريم",   "لمى",    "دعاء",  "أسماء", "شيماء",  "جميلة", "آمنة",
    "حليمة",  "رقية",    "صفية",  "حفصة",  "سمية",   "أمل",   "أميرة", "إيمان",  "بشرى",  "تسنيم",
    "جنى",    "حنان",    "حلا",   "حياة",  "دانة",   "دينا",  "رانيا", "رباب",   "رحاب",  "رزان",
    "رشا",    "رغد",     "روان",  "ريهام", "زهراء",  "سعاد",  "سماح",  "سمر",    "سميرة", "سهام",
    "سهى",    "شهد",     "صباح",  "عبير",  "عفاف",   "علا",   "غادة",  "غدير",   "فرح",   "فدوى",
    "لبنى",   "لينا",    "مايا",  "مها",   "ميار",   "ميساء", "نادية", "نجلاء",  "ندى",   "نسرين",
    "نهى",    "نوال",    "هالة",  "هبة",   "هيفاء",  "وعد",   "وفاء",  "ياسمين", "يسرى",  "رهف",
    "جود",    "لجين",    "شذى",   "عبلة",  "ابتسام", "إسراء", "آلاء",  "أريج",   "بتول",  "بيان",
    "جيهان",  "حسناء",   "خلود",  "دلال",  "ربى",    "رحمة",  "رولا",  "زكية",   "سناء",  "سوسن",
    "عزة",    "فايزة",   "فريدة", "قمر",   "كوثر",   "لطيفة", "ماجدة", "منال",   "منيرة", "نبيلة",
    "نجوى",   "نعيمة",   "هناء",  "وداد",  "هيام",   "إلهام", "أنوار", "بدرية",  "تهاني", "ثريا",
    "حصة",    "رجاء",    "سلوى",  "شريفة", "عزيزة",  "غالية", "فوزية", "مروة",   "ملك",   "نوف",
    "العنود", "الجوهرة", "جواهر", "شيخة",  "موضي",   "مشاعل", "أروى",  "ديما",   "رؤى",   "سجى",
    "ضحى",    "لولوة",   "هيا",   "نور",   "بسمة",   "تغريد", "جمانة", "حورية",  "خولة",  "رشيدة",
    "زهرة",   "سلافة",   "سندس",  "صفاء",  "عالية",  "فاتن",  "كريمة", "لميس",   "ماريا", "نسيبة",
    "هاجر",   "وئام",    "يارا",
};

// Some of these hold a space of their own, as do some first names, so the number of words in a
// generated name does not tell how many parts it has.
constexpr std::string_view kFamilyNames[] = {
    "القحطاني",   "الزهراني",   "الغامدي",    "العتيبي",    "المطيري",    "الدوسري",  "الشمري",
    "الحربي",     "العنزي",     "السبيعي",    "الشهري",     "العمري",     "المالكي",  "الأحمدي",
    "الجهني",     "البلوي",     "الرشيد",     "التميمي",    "السديري",    "الصالح",   "الخطيب",
    "النجار",     "الحداد",     "المصري",     "الشامي",     "الحلبي",     "البغدادي", "الموصلي",
    "الدمشقي",    "الحمصي",     "النابلسي",   "القدسي",     "الخليلي",    "اليافي",   "العكاوي",
    "الكردي",     "التركي",     "المغربي",    "الفاسي",     "التونسي",    "الجزائري", "الليبي",
    "السوداني",   "اليمني",     "العدني",     "الحضرمي",    "باوزير",     "باعشن",    "باناجة",
    "السيد",      "الشريف",     "الحسيني",    "الموسوي",    "الهاشمي",    "العلوي",   "الجعفري",
    "الكاظمي",    "الربيعي",    "الجبوري",    "الدليمي",    "العبيدي",    "الزبيدي",  "الخزرجي",
    "الأنصاري",   "الساعدي",    "السامرائي",  "التكريتي",   "العاني",     "الراوي",   "الحديثي",
    "الكبيسي",    "النعيمي",    "الكعبي",     "المنصوري",   "الظاهري",    "الشامسي",  "المهيري",
    "الفلاسي",    "المري",      "الكتبي",     "البلوشي",    "الحارثي",    "الكندي",   "الرواحي",
    "البوسعيدي",  "الهنائي",    "المعمري",    "الفارسي",    "العبري",     "الشكيلي",  "الرفاعي",
    "الكيلاني",   "الجيلاني",   "العطار",     "الخياط",     "الصباغ",     "الدباغ",   "النحاس",
    "الصائغ",     "الجزار",     "الطحان",     "الفرا",      "الحلاق",     "البيطار",  "الزيات",
    "السمان",     "القصاب",     "الخباز",     "العجمي",     "الفخراني",   "الشناوي",  "المنياوي",
    "الأسيوطي",   "الصعيدي",    "الدسوقي",    "الطنطاوي",   "المنوفي",    "الشرقاوي", "البحيري",
    "الفيومي",    "عبد الفتاح", "عبد المنعم", "عبد العال",  "حسانين",     "سليمان",   "الجمل",
    "الشاذلي",    "البنا",      "السباعي",    "عبد الوهاب", "عبد الغفار", "مرسي",     "شحاتة",
    "عبد الباقي", "فرج",        "غنيم",       "هلال",       "عاشور",      "بدوي",     "زكي",
    "خليفة",      "الألفي",     "الشافعي",    "المنشاوي",   "عبد الجواد", "متولي",    "الحفناوي",
    "الزيني",     "العشري",     "البرعي",     "العبادي",    "الحياري",    "المجالي",  "الطراونة",
    "الروابدة",   "الخصاونة",   "العدوان",    "الزعبي",     "الشوبكي",    "البطاينة", "الرواشدة",
    "العزام",     "الحوراني",   "القضاة",     "النسور",     "الفايز",     "الكركي",   "المعايطة",
    "الحباشنة",   "الضمور",     "الشريدة",    "العمرو",     "الخلايلة",   "أبو زيد",  "أبو خضرة",
    "أبو غزالة",  "أبو رمان",   "أبو عودة",   "أبو سنينة",  "أبو شقرة",   "البرغوثي", "الشخشير",
    "الطويل",     "الدجاني",    "النشاشيبي",  "الخالدي",    "العلمي",     "قعوار",    "حجازي",
    "شاهين",      "عودة",       "زيدان",      "صبح",        "سلامة",      "حمادة",    "شمس الدين",
    "فضل الله",   "حيدر",       "ياسين",      "مراد",       "عيتاني",     "بيضون",    "الأسعد",
    "حمود",       "قباني",      "الزعيم",     "الأتاسي",    "الجابري",    "الكيالي",  "الحكيم",
    "المدني",     "العظمة",     "الشهابي",    "العابد",     "الحفار",     "السقا",    "الطرابلسي",
    "الصيداوي",   "البيروتي",   "الفهد",      "السالم",     "الكندري",    "العوضي",   "الرشيدي",
    "الهاجري",    "العازمي",    "البناي",     "السليطي",    "الكواري",    "المهندي",  "السويدي",
    "الهاملي",    "القبيسي",    "المزروعي",   "النيادي",    "الدرعي",     "البدواوي", "الحمادي",
    "بن علي",     "بن عمر",     "بوزيد",      "بلقاسم",     "بوعلام",     "بن يوسف",  "الإدريسي",
    "التازي",     "برادة",      "بنجلون",     "بنعبد الله", "الودغيري",   "الصقلي",   "الشرايبي",
    "العمراني",   "الزموري",    "الحسني",     "بنسليمان",   "التريكي",    "الجبالي",  "المرزوقي",
    "بن سالم",    "القروي",     "المسعودي",   "بلحاج",      "حمدي",       "بوشناق",   "الساحلي",
    "المنستيري",  "الصفاقسي",   "القيرواني",  "الجربي",     "بن عاشور",   "بن خليفة", "الأمين",
    "المهدي",     "الميرغني",   "عبد الرحيم", "النور",      "الطيب",      "عثمان",    "بابكر",
    "الخضر",      "الفكي",      "الشيخ",      "العوامي",    "القطيفي",    "الأحسائي", "الجشي",
    "البقشي",     "المحيسن",    "الخنيزي",    "السيهاتي",   "الحجي",      "الملا",    "الناصر",
    "الدخيل",     "العيسى",     "الحمد",      "الراشد",     "الفريح",     "السعيد",   "العبدالله",
    "المنيف",     "الشثري",     "الخضيري",    "المشيقح",    "الربيعان",   "التويجري", "البسام",
    "الجريسي",    "الذكير",     "الحقيل",     "السليمان",   "العقيل",     "الماضي",   "الخريف",
    "المزيني",    "القاضي",     "الشبل",      "الجاسر",     "الغنيم",     "الفوزان",  "العثيمين",
    "الزامل",     "العجلان",    "الدغيثر",    "المقبل",     "الحصين",
};

// Pick chooses by position and by the length of the list, so adding, removing or reordering a city
// changes the addresses that existing seeds give. The same holds for the other lists here.
constexpr std::string_view kCities[] = {
    "الرياض",   "جدة",           "مكة المكرمة", "المدينة المنورة",
    "الدمام",   "الخبر",         "الطائف",      "تبوك",
    "أبها",     "بريدة",         "حائل",        "جازان",
    "نجران",    "الأحساء",       "القاهرة",     "الإسكندرية",
    "الجيزة",   "أسيوط",         "المنصورة",    "طنطا",
    "الزقازيق", "بورسعيد",       "عمّان",        "إربد",
    "الزرقاء",  "العقبة",        "السلط",       "بيروت",
    "طرابلس",   "صيدا",          "صور",         "زحلة",
    "دمشق",     "حلب",           "حمص",         "اللاذقية",
    "حماة",     "بغداد",         "البصرة",      "الموصل",
    "أربيل",    "النجف",         "كربلاء",      "الكويت",
    "الجهراء",  "الأحمدي",       "الدوحة",      "الوكرة",
    "المنامة",  "المحرق",        "أبوظبي",      "دبي",
    "الشارقة",  "العين",         "عجمان",       "مسقط",
    "صلالة",    "صحار",          "نزوى",        "صنعاء",
    "عدن",      "المكلا",        "تعز",         "الخرطوم",
    "أم درمان", "بورتسودان",     "تونس",        "صفاقس",
    "سوسة",     "الجزائر",       "وهران",       "قسنطينة",
    "الرباط",   "الدار البيضاء", "فاس",         "مراكش",
    "طنجة",     "بنغازي",        "مصراتة",      "رام الله",
    "نابلس",    "الخليل",        "غزة",
};

constexpr std::string_view kDistricts[] = {
    "العليا",       "الملز",    "النسيم",       "الروضة",      "الصفا",           "العزيزية",
    "الشاطئ",       "الورود",   "النزهة",       "السلامة",     "الحمراء",         "الزهور",
    "الربوة",       "الفيصلية", "المروج",       "الياسمين",    "النخيل",          "الخالدية",
    "الأندلس",      "الرحاب",   "الشفا",        "المنار",      "الجامعة",         "السلام",
    "الريان",       "العقربية", "الشرفية",      "البوادي",     "الحمدانية",       "مدينة نصر",
    "الزمالك",      "الدقي",    "المعادي",      "مصر الجديدة", "المهندسين",       "سموحة",
    "المنشية",      "العجمي",   "جبل عمان",     "الشميساني",   "الصويفية",        "عبدون",
    "اللويبدة",     "الأشرفية", "الحمرا",       "الروشة",      "فردان",           "المزة",
    "المالكي",      "باب توما", "الشعلان",      "الكرادة",     "المنصور",         "الأعظمية",
    "الكاظمية",     "زيونة",    "السالمية",     "حولي",        "الجابرية",        "القرم",
    "الخوير",       "الموالح",  "المعاريف",     "أكدال",       "المنزه",          "باب الواد",
    "حيدرة",        "الرميلة",  "الدفنة",       "النصر",       "الوحدة",          "المحطة",
    "البلد القديم", "الميناء",  "السوق القديم", "الضاحية",     "المدينة الجديدة",
};

// Held without the word for "street" or "road", which GenerateAddress puts in front. One name
// contains ASCII digits, so a number in an address is not always a building or a box.
constexpr std::string_view kStreets[] = {
    "الملك فهد",
    "الملك عبد العزيز",
    "الأمير سلطان",
    "التحلية",
    "العروبة",
    "الستين",
    "الجامعة",
    "الاستقلال",
    "الحرية",
    "الجمهورية",
    "النيل",
    "الهرم",
    "فيصل",
    "جامعة الدول العربية",
    "عباس العقاد",
    "الثورة",
    "بغداد",
    "الرشيد",
    "فلسطين",
    "القدس",
    "الأردن",
    "الشام",
    "الخليج",
    "الكورنيش",
    "البحر",
    "السوق",
    "المطار",
    "المحطة",
    "الزرقطوني",
    "محمد الخامس",
    "الحبيب بورقيبة",
    "الأمير عبد القادر",
    "ابن خلدون",
    "ابن سينا",
    "المتنبي",
    "الفارابي",
    "عمر المختار",
    "صلاح الدين",
    "خالد بن الوليد",
    "عمر بن الخطاب",
    "علي بن أبي طالب",
    "عثمان بن عفان",
    "أبو بكر الصديق",
    "الإمام الشافعي",
    "الأمير محمد",
    "الملك عبد الله",
    "الملك حسين",
    "الشهداء",
    "النصر",
    "الوحدة",
    "العرب",
    "الأمل",
    "الزيتون",
    "الياسمين",
    "الورد",
    "النخيل",
    "المدارس",
    "المستشفى",
    "البلدية",
    "الكنيسة",
    "الجامع الكبير",
    "السلطان قابوس",
    "الشيخ زايد",
    "الرقة",
    "المشتل",
    "التحرير",
    "26 يوليو",
    "بلس",
    "الحمراء",
    "الأرز",
};

// Paired with the family names below independently: 40 first names and 30 family names allow 1200
// different Latin names, so a large book repeats them even apart from its deliberate duplicates.
constexpr std::string_view kLatinFirstNames[] = {
    "John",   "Mary",  "David",   "Sarah", "Michael", "Anna",   "Peter",  "Maria",
    "Thomas", "Elena", "James",   "Laura", "Daniel",  "Sophie", "George", "Helen",
    "Paul",   "Nadia", "Omar",    "Karim", "Youssef", "Leila",  "Rami",   "Sami",
    "Fatima", "Ahmed", "Mohamed", "Ali",   "Hassan",  "Mona",   "Tarek",  "Nour",
    "Samir",  "Amal",  "Jamal",   "Rania", "Walid",   "Hala",   "Ziad",   "Lina"};

constexpr std::string_view kLatinFamilyNames[] = {
    "Smith",   "Johnson", "Brown",  "Martin",  "Dubois",    "Rossi",    "Garcia",  "Miller",
    "Haddad",  "Khoury",  "Nassar", "Saleh",   "El-Masri",  "Al-Amin",  "Mansour", "Aziz",
    "Hamdan",  "Farouk",  "Bakr",   "Ibrahim", "Al-Khatib", "Al-Harbi", "Ben Ali", "Benali",
    "Chahine", "Karam",   "Abboud", "Sfeir",   "Gharib",    "Taha"};

// Phone numbers: X is a random digit.
struct PhoneFormat {
  // Digits other than X are fixed but still follow the number's digit style; other bytes, such as
  // spaces, signs and Arabic text, are copied as they are.
  std::string_view pattern;
  // A share of the sum of all weights, not a percentage. The weights add up to 88, so the first
  // format's 14 gives it about 16% of the numbers. GeneratePhone sums them itself, so a row can be
  // added without adjusting the others.
  unsigned weight;
};
constexpr PhoneFormat kPhoneFormats[] = {
    {"05X XXX XXXX", 14},
    {"05XXXXXXXX", 8},
    {"+966 5X XXX XXXX", 6},
    {"009665XXXXXXXX", 2},
    {"011 XXX XXXX", 4},
    {"012-XXX-XXXX", 2},
    {"(013) XXX XXXX", 1},
    {"010 XXXX XXXX", 5},
    {"011XXXXXXXX", 2},
    {"+20 12 XXXX XXXX", 3},
    {"02 XXXX XXXX", 2},
    {"03-XXX-XXXX", 1},
    {"079 XXX XXXX", 3},
    {"+962 7X XXX XXXX", 2},
    {"06 XXX XXXX", 1},
    {"0770 XXX XXXX", 3},
    {"+964 750 XXX XXXX", 2},
    {"050 XXX XXXX", 3},
    {"+971 4 XXX XXXX", 2},
    {"+965 XXXX XXXX", 2},
    {"+974 XXXX XXXX", 1},
    {"+973 3XXX XXXX", 1},
    {"+968 9XXX XXXX", 1},
    {"09XX XXX XXX", 2},
    {"+961 3 XXX XXX", 2},
    {"06XX-XXXXXX", 2},
    {"+212 6XX XX XX XX", 1},
    {"+216 XX XXX XXX", 1},
    {"05XX XX XX XX", 1},
    {"+249 9X XXX XXXX", 1},
    {"+967 7X XXX XXXX", 1},
    {"XXXXXXX", 2},
    {"XXX XXXX", 2},
    {"05X XXX XXXX / 01X XXX XXXX", 1},
    {"01X XXX XXXX تحويلة XXX", 1},
};

// How often (out of 10000) something happens.
constexpr unsigned kNullField = 100;  // each field is null in about 1% of the entries
// Tested again at each step of SourceOf, so the entry chosen as the source may itself be a repeat.
// Index 0 has nothing before it and is never one.
constexpr unsigned kDuplicate = 200;  // about 2% of the entries repeat an earlier one
// 4% of the freshly generated names; the others are Arabic.
constexpr unsigned kLatinName = 400;
// Applies to the Arabic names alone, as it is drawn in GenerateArabicName: 45% of the remaining
// 96%, or about 43% of all fresh names.
constexpr unsigned kFemaleName = 4500;
constexpr unsigned kDoubleSpace = 50;  // a typing slip that name search must cope with
// Drawn once per phone number, so 12% of the numbers are written entirely in these digits and no
// number mixes the two kinds.
constexpr unsigned kArabicIndicDigits = 1200;

// SplitMix64: small, fast, and the same sequence everywhere (the standard library's
// distributions are not, so they are not used).
class Random {
 public:
  // Any seed will do, zero included, because Next adds its constant before mixing.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    // The unsigned addition wraps by design. The constant is odd, so the state passes through all
    // 2^64 values before it repeats.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to bound - 1. The bound must not be zero, which would divide by zero. The remainder
  // favours low values slightly, but for the small bounds used here, against 2^64, the bias is
  // negligible.
  std::uint64_t Below(std::uint64_t bound) { return Next() % bound; }
  // The comparison is strict, so 0 never happens and 10000 always does. One number is drawn
  // whatever the outcome, which keeps the later draws in place.
  bool Chance(unsigned perTenThousand) { return Below(10000) < perTenThousand; }
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    // N comes from the array's type, so the index cannot run past the end, and the reference
    // points into the list itself rather than to a copy.
    return items[Below(N)];
  }

 private:
  // The whole state of a stream: copying a Random copies its position, and both copies then give
  // the same numbers. This is why the generators below take it by reference.
  std::uint64_t state_;
};

// Independent streams for the two decisions made about each index.
enum class Stream : std::uint64_t { Content = 1, Duplicate = 2 };

// Builds the stream for one index directly, without stepping through the indexes before it. The
// seed and stream are mixed first, then the index is folded in, so a given seed, index and stream
// give the same numbers on every call.
Random RandomFor(std::uint64_t seed, std::uint64_t index, Stream stream) {
  // The stream's value goes into the top byte: Content flips bit 56 and Duplicate bit 57. For
  // seeds below 2^56 the two streams therefore never start from the same value.
  Random mix(seed ^ (static_cast<std::uint64_t>(stream) << 56));
  const std::uint64_t base = mix.Next();
  // Multiplying by an odd constant maps different indexes to different 64-bit values, so within
  // one seed and stream no two indexes share a starting state. Index 0 starts from base itself.
  Random forIndex(base ^ (index * 0xD1B54A32D192ED03ULL));
  // The first number is thrown away; callers begin with the second. Removing this line would
  // change every generated entry.
  forIndex.Next();
  return forIndex;
}

// The digit must be 0 to 9. An Arabic-Indic digit takes two bytes and an ASCII one a single byte,
// so the length of a phone text in bytes is not its number of characters.
void AppendDigit(std::string& out, unsigned digit, bool arabicIndic) {
  if (arabicIndic) {
    // U+0660 ARABIC-INDIC DIGIT ZERO and the nine after it, in UTF-8.
    out += '\xD9';
    // The second byte of the pair: digit 7 gives 0xD9 0xA7, which is U+0667.
    out += static_cast<char>(0xA0 + digit);
  } else {
    out += static_cast<char>('0' + digit);
  }
}

// Picks a format by weight, then fills in its pattern. The number of draws depends on how many X
// the pattern has, so the address, drawn afterwards from the same stream, depends on the format
// chosen here.
void GeneratePhone(Random& random, std::string& out) {
  unsigned total = 0;
  for (const PhoneFormat& format : kPhoneFormats) total += format.weight;
  // From 0 to total - 1, here 0 to 87, so the loop below always ends at a format.
  auto roll = static_cast<unsigned>(random.Below(total));
  const PhoneFormat* chosen = &kPhoneFormats[0];
  for (const PhoneFormat& format : kPhoneFormats) {
    // Walks the weights by subtraction. A roll of 25 passes the first format (25 - 14 = 11) and
    // the second (11 - 8 = 3), then stops at the third, since 3 is less than 6.
    if (roll < format.weight) {
      chosen = &format;
      break;
    }
    roll -= format.weight;
  }
  // Drawn before the digits and kept for the whole number.
  const bool arabicIndic = random.Chance(kArabicIndicDigits);
  out.clear();
  // Goes byte by byte, which is sound for the pattern with Arabic text too: the bytes of a
  // multi-byte UTF-8 character are all 0x80 or above and match neither X nor an ASCII digit.
  for (const char c : chosen->pattern) {
    if (c == 'X') {
      AppendDigit(out, static_cast<unsigned>(random.Below(10)), arabicIndic);
    } else if (c >= '0' && c <= '9') {
      // Fixed digits take the same route as random ones; copied directly, a prefix such as 966
      // would stay ASCII in an otherwise Arabic-Indic number.
      AppendDigit(out, static_cast<unsigned>(c - '0'), arabicIndic);
    } else {
      out += c;
    }
  }
}

// Numbers in addresses always use ASCII digits, unlike those in phone numbers.
void AppendNumber(std::string& out, std::uint64_t number) {
  out += std::to_string(number);
}

// Builds a name in one of five shapes, with shares of 65, 15, 12, 5 and 3 percent in the order of
// the branches. The same name can be picked for a person and the father, as the picks are
// independent.
void GenerateArabicName(Random& random, std::string& out) {
  const bool female = random.Chance(kFemaleName);
  // The assignment replaces the text left in a reused string, so no clear is needed before the
  // parts are appended.
  out = female ? random.Pick(kFemaleNames) : random.Pick(kMaleNames);
  const auto shape = random.Below(100);
  if (shape < 65) {  // first, father, family
    (out += ' ') += random.Pick(kMaleNames);
    (out += ' ') += random.Pick(kFamilyNames);
  } else if (shape < 80) {  // first, family
    (out += ' ') += random.Pick(kFamilyNames);
  } else if (shape < 92) {  // first, father, grandfather, family
    (out += ' ') += random.Pick(kMaleNames);
    (out += ' ') += random.Pick(kMaleNames);
    (out += ' ') += random.Pick(kFamilyNames);
  } else if (shape < 97) {  // first, "son/daughter of" father, family
    // The spaces on both sides are in the literal, so the father's name follows without another
    // one.
    out += female ? " بنت " : " بن ";
    out += random.Pick(kMaleNames);
    (out += ' ') += random.Pick(kFamilyNames);
  } else {  // first and father only
    (out += ' ') += random.Pick(kMaleNames);
  }
}

void GenerateName(Random& random, std::string& out) {
  if (random.Chance(kLatinName)) {
    out = random.Pick(kLatinFirstNames);
    (out += ' ') += random.Pick(kLatinFamilyNames);
  } else {
    GenerateArabicName(random, out);
  }
  // Drawn for Latin and Arabic names alike, after the name is complete.
  if (random.Chance(kDoubleSpace)) {
    // The first space is the one doubled: "John Smith" gets two spaces after "John". In a first
    // name of two words it falls inside that name, not after it.
    const std::size_t space = out.find(' ');
    // Each shape above puts in at least one space; the check keeps insert from throwing should a
    // shape without one be added.
    if (space != std::string::npos) out.insert(space, 1, ' ');
  }
}

// Chooses among eight shapes, from a full address with district and street down to the city alone.
// The shares are 35, 15, 15, 10, 5, 10, 5 and 5 percent, each the difference between neighbouring
// limits: a shape of 62 falls in the third branch, 50 to 64.
void GenerateAddress(Random& random, std::string& out) {
  // City, district and street are all drawn before the shape, even where the shape leaves some
  // out, so the shape is always the fourth draw. The picks are independent, so a district need not
  // belong to its city.
  const std::string_view city = random.Pick(kCities);
  const std::string_view district = random.Pick(kDistricts);
  const std::string_view street = random.Pick(kStreets);
  // The branches only append, so the address left from an earlier entry has to go first; clear
  // usually keeps the memory for the next text.
  out.clear();
  const auto shape = random.Below(100);
  if (shape < 35) {
    (((out += city) += "، حي ") += district) += "، شارع ";
    out += street;
  } else if (shape < 50) {
    (((((out += city) += "، ") += district) += "، شارع ") += street) += "، عمارة ";
    // The added 1 keeps zero out: buildings run from 1 to 120.
    AppendNumber(out, 1 + random.Below(120));
  } else if (shape < 65) {
    ((out += "شارع ") += street) += ' ';
    AppendNumber(out, 1 + random.Below(400));
    (out += "، ") += city;
  } else if (shape < 75) {
    ((out += city) += " - ") += district;
  } else if (shape < 80) {
    (((out += city) += "، حي ") += district) += "، ص.ب ";
    // From 100 to 99999, so three to five digits.
    AppendNumber(out, 100 + random.Below(99900));
  } else if (shape < 90) {
    (((out += district) += "، ") += city) += "، الطابق ";
    // Floors 1 to 15; the flat below is drawn separately, from 1 to 60, and is not tied to the
    // floor.
    AppendNumber(out, 1 + random.Below(15));
    out += "، شقة ";
    AppendNumber(out, 1 + random.Below(60));
  } else if (shape < 95) {
    out += city;
  } else {
    (((out += "طريق ") += street) += "، ") += city;
  }
}

// The field's text, kept from the entry before where there is one: generating a million entries
// then allocates next to nothing.
std::string& Reused(std::optional<std::string>& field) {
  // A null field gets an empty string; any other still holds its old text, which the caller must
  // replace. GenerateName assigns over it, while GeneratePhone and GenerateAddress clear it first.
  if (!field) field.emplace();
  return *field;
}

}  // namespace

// Follows repeats back to an index that is not one itself. If 500 repeats 120 and 120 repeats 7,
// the result is 7. Stopping at 120 would give content that entry 120 does not show, so 500 would
// match no earlier entry through it.
std::uint64_t EntryGenerator::SourceOf(std::uint64_t index) const {
  while (index > 0) {
    // The Duplicate stream is kept apart from Content, so this decision uses up none of the
    // numbers that make the fields.
    Random random = RandomFor(seed_, index, Stream::Duplicate);
    if (!random.Chance(kDuplicate)) break;
    // Gives 0 to index - 1, so the index shrinks at each step and the loop must end, at 0 at the
    // latest. The loop condition also keeps the bound from being zero.
    index = random.Below(index);
  }
  return index;
}

// Overwrites all three fields, so one Entry can be passed again and again; texts needed later must
// be copied before the next call.
void EntryGenerator::Generate(std::uint64_t index, Entry& entry) const {
  GenerateFresh(SourceOf(index), entry);
}

// Expects an index already resolved by SourceOf and makes its content without asking whether it is
// a repeat.
void EntryGenerator::GenerateFresh(std::uint64_t index, Entry& entry) const {
  Random random = RandomFor(seed_, index, Stream::Content);
  std::array<bool, kFieldCount> isNull{};
  // The null decisions are the first draws of the stream, one per field. They are independent, so
  // about one entry in a million has all its fields null.
  for (bool& null : isNull) null = random.Chance(kNullField);
  // Every field is generated, null or not, so each draws the same numbers whatever the others do.
  GenerateName(random, Reused(entry.name));
  GeneratePhone(random, Reused(entry.phone));
  GenerateAddress(random, Reused(entry.address));
  for (const FieldId field : kFieldIds) {
    // Nulls are applied last because Reused would bring a null field back to life. The reset also
    // gives up that string, so the next entry has to build the field anew.
    if (isNull[IndexOf(field)]) entry[field].reset();
  }
}

}  // namespace qalvenor::tools
