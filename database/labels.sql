-- Label rows of every version of tblSetup: the tank and the concentration graph from 650 to
-- 1100 in steps of 50, the emissions graph from 2 to 20, the absorptions graph from 0.5 to 5.
-- The same SQL runs on both backends.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
INSERT INTO tblLabels (LabelName, LabelNumber, version)
  SELECT CAST(600 + 50 * i AS TEXT), i, Version FROM n, tblSetup;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
INSERT INTO tblAmtLabels (LabelName, LabelNumber, version)
  SELECT CAST(600 + 50 * i AS TEXT), i, Version FROM n, tblSetup;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
INSERT INTO tblEmmLabels (LabelName, LabelNumber, version)
  SELECT CAST(2 * i AS TEXT), i, Version FROM n, tblSetup;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
INSERT INTO tblAbsLabels (LabelName, LabelNumber, version)
  SELECT CAST(i / 2 AS TEXT) || CASE WHEN i % 2 = 1 THEN '.5' ELSE '' END, i, Version FROM n, tblSetup;
