-- A reproducible phone book of @COUNT@ entries for the benchmarks, made by the sqlite3 command
-- where the companion tool's generator is not built. Every choice is a fixed hash of the entry's
-- number, so the same count always gives the same file.
CREATE TABLE "PHON" ("ID" INTEGER PRIMARY KEY, "Name" TEXT, "phon" TEXT, "ADDERSS" TEXT);
CREATE TEMP TABLE given(i INTEGER PRIMARY KEY, w TEXT);
INSERT INTO given(i, w) VALUES
  (0,'محمد'),(1,'أحمد'),(2,'علي'),(3,'حسن'),(4,'حسين'),(5,'خالد'),(6,'عمر'),(7,'يوسف'),
  (8,'إبراهيم'),(9,'سارة'),(10,'فاطمة'),(11,'مريم'),(12,'زينب'),(13,'نور'),(14,'ليلى'),
  (15,'عبدالله'),(16,'عبدالرحمن'),(17,'سعيد'),(18,'ياسر'),(19,'هدى'),(20,'رنا'),(21,'سامي'),
  (22,'طارق'),(23,'وليد'),(24,'ماجد'),(25,'هالة'),(26,'رشا'),(27,'بشير'),(28,'جميل'),(29,'كريم'),
  (30,'منى'),(31,'سلمى'),(32,'نادر'),(33,'فراس'),(34,'غسان'),(35,'لينا'),(36,'ديما'),(37,'باسل'),
  (38,'Omar'),(39,'Lina');
CREATE TEMP TABLE family(i INTEGER PRIMARY KEY, w TEXT);
INSERT INTO family(i, w) VALUES
  (0,'الحسيني'),(1,'العلي'),(2,'الخطيب'),(3,'النجار'),(4,'الحداد'),(5,'الشامي'),(6,'المصري'),
  (7,'البغدادي'),(8,'القاسم'),(9,'السعدي'),(10,'الزعبي'),(11,'الأحمد'),(12,'العمري'),
  (13,'الرفاعي'),(14,'الكردي'),(15,'التميمي'),(16,'الحلبي'),(17,'الدمشقي'),(18,'الحمصي'),
  (19,'العطار'),(20,'الصباغ'),(21,'الخياط'),(22,'الجزار'),(23,'الطحان'),(24,'البيطار'),
  (25,'الحكيم'),(26,'القباني'),(27,'الأيوبي'),(28,'Haddad'),(29,'Khoury');
CREATE TEMP TABLE street(i INTEGER PRIMARY KEY, w TEXT);
INSERT INTO street(i, w) VALUES
  (0,'شارع بغداد'),(1,'شارع الثورة'),(2,'شارع النيل'),(3,'حي الميدان'),(4,'حي المزة'),
  (5,'شارع فيصل'),(6,'حي الشهباء'),(7,'شارع الجلاء'),(8,'حي الروضة'),(9,'شارع القوتلي');
CREATE TEMP TABLE city(i INTEGER PRIMARY KEY, w TEXT);
INSERT INTO city(i, w) VALUES (0,'دمشق'),(1,'حلب'),(2,'حمص'),(3,'اللاذقية'),(4,'عمّان'),(5,'بيروت');

PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
BEGIN;
WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < @COUNT@),
h(k, a, b, c) AS (
  SELECT k, (k * 2654435761) % 4294967291, (k * 40503 + 2166136261) % 4294967279,
         (k * 97 + (k * 2654435761) % 1000003) % 4294967231 FROM n)
INSERT INTO "PHON"("Name", "phon", "ADDERSS")
SELECT
  CASE WHEN a % 100 = 7 THEN NULL ELSE
    (SELECT w FROM given WHERE i = a % 40) || ' ' || (SELECT w FROM given WHERE i = (a / 40) % 40)
    || ' ' || (SELECT w FROM given WHERE i = b % 40) || ' ' || (SELECT w FROM family WHERE i = (b / 40) % 30)
  END,
  CASE WHEN b % 100 = 11 THEN NULL
       WHEN c % 7 = 0 THEN '٠٩' || (c % 10) || (a % 10) || ' ' || printf('%06d', c % 1000000)
       ELSE '+963 9' || (a % 10) || ' ' || printf('%03d %04d', b % 1000, c % 10000) END,
  CASE WHEN c % 100 = 13 THEN NULL ELSE
    (SELECT w FROM city WHERE i = c % 6) || '، ' || (SELECT w FROM street WHERE i = (c / 6) % 10)
    || '، بناء ' || (a % 200) END
FROM h;
COMMIT;
