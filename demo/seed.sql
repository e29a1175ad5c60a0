-- demo/seed.sql: the demo hub HUB_DEMO. Managed systems demo1:DM and demo2:DM online, demo3:DM
-- offline, all in node list *DEMO_SYSTEMS (demo1:DM also in *DEMO_PRIMARY); the demo application
-- KDM with tables DEMOCPU and DEMODISK (current rows for the online systems, a day of history every
-- 15 minutes); situations, templates, managed objects, policies with activities and distributions.
-- Storage-engine SQL that both engines (SQLite and PostgreSQL) run alike, once on a fresh hub
-- database. Time stamps are hub stamps CYYMMDDHHMMSSmmm, made by hub_stamp(offset seconds).
BEGIN;
CREATE TABLE IF NOT EXISTS "KDM.DEMOCPU"(ORIGINNODE CHAR(32), TIMESTAMP CHAR(16), CPUID INTEGER,
  BUSY INTEGER, NAME CHAR(32));
CREATE TABLE IF NOT EXISTS "KDM.DEMOCPU#H"(WRITETIME CHAR(16), ORIGINNODE CHAR(32),
  TIMESTAMP CHAR(16), CPUID INTEGER, BUSY INTEGER, NAME CHAR(32));
CREATE TABLE IF NOT EXISTS "KDM.DEMODISK"(ORIGINNODE CHAR(32), TIMESTAMP CHAR(16),
  MOUNT CHAR(64), FREEMB INTEGER, USEDPCT INTEGER);
CREATE TABLE IF NOT EXISTS "KDM.DEMODISK#H"(WRITETIME CHAR(16), ORIGINNODE CHAR(32),
  TIMESTAMP CHAR(16), MOUNT CHAR(64), FREEMB INTEGER, USEDPCT INTEGER);

-- The warehouse table of exported snapshots (one row per CT_Export to the warehouse).
CREATE TABLE IF NOT EXISTS "KSH.SNAPSHOT"(ORIGINNODE CHAR(32), USERID CHAR(16),
  WRITETIME CHAR(16), XMLDATA VARCHAR(32000));

-- Nodes: the hub server, its servers list, the managed systems and their lists. A managed system's
-- own list holds a 'V' row naming the server it reports through.
INSERT INTO "O4SRV.TNODELST"(NODE, NODETYPE, NODELIST, LSTDATE) VALUES
  ('HUB_DEMO', 'M', '*HUB', hub_stamp(0)),
  ('HUB_DEMO', 'M', '*ALL_QMX', hub_stamp(0)),
  ('demo1:DM', 'M', '*DEMO_SYSTEMS', hub_stamp(0)),
  ('demo2:DM', 'M', '*DEMO_SYSTEMS', hub_stamp(0)),
  ('demo3:DM', 'M', '*DEMO_SYSTEMS', hub_stamp(0)),
  ('demo1:DM', 'M', '*DEMO_PRIMARY', hub_stamp(0)),
  ('HUB_DEMO', 'V', 'demo1:DM', hub_stamp(0)),
  ('HUB_DEMO', 'V', 'demo2:DM', hub_stamp(0)),
  ('HUB_DEMO', 'V', 'demo3:DM', hub_stamp(0));

INSERT INTO "O4SRV.INODESTS"(NODE, THRUNODE, ORIGINNODE, O4ONLINE, PRODUCT, VERSION, HOSTADDR,
  LSTDATE) VALUES
  ('HUB_DEMO', 'HUB_DEMO', 'HUB_DEMO', 'Y', 'EM', '06.30.00', 'ip.pipe:#127.0.0.1[1918]', hub_stamp(0)),
  ('demo1:DM', 'HUB_DEMO', 'demo1:DM', 'Y', 'DM', '06.30.00', 'ip.pipe:#127.0.0.1[6014]', hub_stamp(0)),
  ('demo2:DM', 'HUB_DEMO', 'demo2:DM', 'Y', 'DM', '06.30.00', 'ip.pipe:#127.0.0.1[6015]', hub_stamp(0)),
  ('demo3:DM', 'HUB_DEMO', 'demo3:DM', 'N', 'DM', '06.30.00', 'ip.pipe:#127.0.0.1[6016]', hub_stamp(0));

INSERT INTO "SYSTEM.SYSAPPLS"(NODE, APPL_NAME, VERSION, LEVEL, TIMESTAMP) VALUES
  ('HUB_DEMO', 'O4SRV', '06300000', 'A', hub_stamp(0)),
  ('HUB_DEMO', 'KDM', '06300000', 'A', hub_stamp(0));

INSERT INTO "SYSTEM.SYSTABLES"(NODE, APPL_NAME, TABL_NAME, TEXT) VALUES
  ('HUB_DEMO', 'KDM', 'DEMOCPU', 'Demo CPU'),
  ('HUB_DEMO', 'KDM', 'DEMODISK', 'Demo disks'),
  ('HUB_DEMO', 'O4SRV', 'TNODELST', 'Node lists'),
  ('HUB_DEMO', 'O4SRV', 'INODESTS', 'Node status'),
  ('HUB_DEMO', 'O4SRV', 'ISITSTSH', 'Situation status'),
  ('HUB_DEMO', 'O4SRV', 'TPCYDESC', 'Policies'),
  ('HUB_DEMO', 'KSH', 'SNAPSHOT', 'Warehouse snapshots');

-- Agent data: two CPUs and two mounts per online system.
INSERT INTO "KDM.DEMOCPU"(ORIGINNODE, TIMESTAMP, CPUID, BUSY, NAME) VALUES
  ('demo1:DM', hub_stamp(0), 0, 95, 'cpu0'),
  ('demo1:DM', hub_stamp(0), 1, 40, 'cpu1'),
  ('demo2:DM', hub_stamp(0), 0, 12, 'cpu0'),
  ('demo2:DM', hub_stamp(0), 1, 8, 'cpu1');
INSERT INTO "KDM.DEMODISK"(ORIGINNODE, TIMESTAMP, MOUNT, FREEMB, USEDPCT) VALUES
  ('demo1:DM', hub_stamp(0), '/', 20480, 40),
  ('demo1:DM', hub_stamp(0), '/var', 6144, 70),
  ('demo2:DM', hub_stamp(0), '/', 40960, 20),
  ('demo2:DM', hub_stamp(0), '/var', 512, 97);

-- A day of history: 96 samples every 15 minutes per CPU and mount.
WITH RECURSIVE sample(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM sample WHERE n < 96),
  t AS (SELECT n, hub_stamp(-n * 900) AS S FROM sample),
  sys(node, k) AS (VALUES ('demo1:DM', 1), ('demo2:DM', 2)),
  cpu(id) AS (VALUES (0), (1))
INSERT INTO "KDM.DEMOCPU#H"(WRITETIME, ORIGINNODE, TIMESTAMP, CPUID, BUSY, NAME)
  SELECT t.S, sys.node, t.S, cpu.id, (t.n * 7 + cpu.id * 13 + sys.k * 29) % 100, 'cpu' || cpu.id
  FROM t, sys, cpu;
WITH RECURSIVE sample(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM sample WHERE n < 96),
  t AS (SELECT n, hub_stamp(-n * 900) AS S FROM sample),
  sys(node, k) AS (VALUES ('demo1:DM', 1), ('demo2:DM', 2)),
  disk(mount, size) AS (VALUES ('/', 51200), ('/var', 16384))
INSERT INTO "KDM.DEMODISK#H"(WRITETIME, ORIGINNODE, TIMESTAMP, MOUNT, FREEMB, USEDPCT)
  SELECT t.S, sys.node, t.S, disk.mount, disk.size * (100 - (t.n * 3 + sys.k * 11) % 100) / 100,
         (t.n * 3 + sys.k * 11) % 100
  FROM t, sys, disk;

-- Situations, their templates and managed objects.
INSERT INTO "O4SRV.TSITDESC"(SITNAME, TEXT, PDT, AUTOSTART, SITINFO, LSTDATE) VALUES
  ('Demo_CPU_High', 'CPU busy above 90 percent',
   '*IF *VALUE Demo_CPU.Busy_Percent *GT 90', '*YES', 'SEV=Critical', hub_stamp(0)),
  ('Demo_Disk_Low', 'Less than 1024 MB free',
   '*IF *VALUE Demo_Disk.Free_MB *LT 1024', '*YES', 'SEV=Warning', hub_stamp(0));
INSERT INTO "O4SRV.TTMPLSIT"(NAME, TEMPLATE, STATE) VALUES
  ('Demo_CPU_High', 'Demo_CPU_Template', 'Critical'),
  ('Demo_Disk_Low', 'Demo_Disk_Template', 'Warning');
INSERT INTO "O4SRV.TMANOBJS"(NAME, NODE, TEMPLATE) VALUES
  ('Demo_CPU_Service', 'demo1:DM,demo2:DM', 'Demo_CPU_Template'),
  ('Demo_Disk_Service', '*DEMO_SYSTEMS', 'Demo_Disk_Template');

-- Situation status: raised events (the triggers keep ISITSTSH current).
INSERT INTO "O4SRV.TSITSTSH"(SITNAME, ORIGINNODE, ATOMIZE, TYPE, NODE, DELTASTAT, RESULTS,
  LCLTMSTMP, GBLTMSTMP, LOCFLAG) VALUES
  ('Demo_CPU_High', 'demo1:DM', '0', '0', 'HUB_DEMO', 'Y',
   'DEMOCPU.ORIGINNODE=demo1:DM;DEMOCPU.CPUID=0;DEMOCPU.BUSY=95~', hub_stamp(0),
   hub_stamp(0), ''),
  ('Demo_Disk_Low', 'demo2:DM', '/var', '0', 'HUB_DEMO', 'Y',
   'DEMODISK.ORIGINNODE=demo2:DM;DEMODISK.MOUNT=/var;DEMODISK.FREEMB=512~',
   hub_stamp(0), hub_stamp(0), '');

-- Policies of the types UX, NT, LZ and DM, and "Others" (all-systems and empty affinity).
INSERT INTO "O4SRV.TAFFPROD"(PRODUCT, AFFINITY, TEXT) VALUES
  ('KUX', '%IBM.KUX', 'UNIX OS'), ('KNT', '%IBM.KNT', 'Windows OS'),
  ('KLZ', '%IBM.KLZ', 'Linux OS'), ('KDM', '%IBM.KDM', 'Demo application');
INSERT INTO "O4SRV.TPCYDESC"(PCYNAME, PCYOPT, TEXT, AFFINITIES, HUB, HNOCOL, LOCFLAG, LSTCCSID,
  OBJECTLOCK, QIBSCOPE, SOURCE, AUTOSTART, COMPOPT, LMTRESTART, LSTDATE, LSTRELEASE, LSTUSRPRF,
  RESERVED) VALUES
  ('UX_Disk_Cleanup', '', 'Clean /tmp when a disk fills', '%IBM.KUX', 'HUB_DEMO', '', 'I', 'en_US', '', 'N', 'U', '*YES', '', '', hub_stamp(0), 'V630', 'sysadmin', ''),
  ('UX_Restart_O''Brien', '', 'Restart O''Brien''s daemon', '%IBM.KUX', 'HUB_DEMO', '', 'I', 'en_US', '', 'N', 'U', '*YES', '', '', hub_stamp(0), 'V630', 'sysadmin', ''),
  ('NT_CPU_&_Memory', '', 'CPU & memory watch', '%IBM.KNT', 'HUB_DEMO', '', 'I', 'en_US', '', 'N', 'U', '*NO', '', '', hub_stamp(0), 'V630', 'sysadmin', ''),
  ('NT_Service_Check', '', 'Service <check>', '%IBM.KNT', 'HUB_DEMO', '', 'I', 'en_US', '', 'N', 'U', '*YES', '', '', hub_stamp(0), 'V630', 'sysadmin', ''),
  ('LZ_Log_Watch', '', 'Watch the system log', '%IBM.KLZ', 'HUB_DEMO', '', 'I', 'en_US', '', 'N', 'U', '*YES', '', '', hub_stamp(0), 'V630', 'sysadmin', ''),
  ('LZ_No_Activities', '', 'A policy without activities', '%IBM.KLZ', 'HUB_DEMO', '', 'I', 'en_US', '', 'N', 'U', '*NO', '', '', hub_stamp(0), 'V630', 'sysadmin', ''),
  ('DM_CPU_Escalate', '', 'Escalate Demo_CPU_High', '%IBM.KDM', 'HUB_DEMO', '', 'I', 'en_US', '', 'N', 'U', '*YES', '', '', hub_stamp(0), 'V630', 'sysadmin', ''),
  ('All_Systems_Notify', '', 'Notify on every system', '################################', 'HUB_DEMO', '', 'I', 'en_US', '', 'N', 'U', '*YES', '', '', hub_stamp(0), 'V630', 'sysadmin', ''),
  ('Unassigned_Policy', '', 'No affinity', '', 'HUB_DEMO', '', 'I', 'en_US', '', 'N', 'U', '*NO', '', '', hub_stamp(0), 'V630', 'sysadmin', '');
INSERT INTO "O4SRV.TACTYPCY"(PCYNAME, ACTINFO, ACTINFO2, ACTNAME, ATTRIBUTES, AUTOSOPT, CCTKEY, CMD,
  LOCFLAG, PREDSPECS, SOURCE, TYPESTR, LSTDATE, NOCOL, NOCOL1, RESERVED) VALUES
  ('UX_Disk_Cleanup', '', '', 'Start', '', '', '', '*START', 'I', '', 'U', '*START', hub_stamp(0), '', '', ''),
  ('UX_Disk_Cleanup', 'rm -rf /tmp/*.old', '', 'Cleanup', '', '', '', 'sh -c "rm /tmp/*.old && echo done"', 'I', '', 'U', '*COMMAND', hub_stamp(0), '', '', ''),
  ('UX_Restart_O''Brien', '', '', 'Restart', '', '', '', 'systemctl restart obrien', 'I', '', 'U', '*COMMAND', hub_stamp(0), '', '', ''),
  ('NT_CPU_&_Memory', '', '', 'Wait', '', '', '', '*WAIT 60 <seconds>', 'I', '', 'U', '*WAIT', hub_stamp(0), '', '', ''),
  ('NT_Service_Check', '', '', 'Check', '', '', '', 'echo "]]>" & sc query', 'I', '', 'U', '*COMMAND', hub_stamp(0), '', '', ''),
  ('LZ_Log_Watch', '', '', 'Tail', '', '', '', 'tail -n 50 /var/log/syslog', 'I', '', 'U', '*COMMAND', hub_stamp(0), '', '', ''),
  ('DM_CPU_Escalate', '', '', 'Evaluate', '', '', '', '*EVALUATE Demo_CPU_High', 'I', '', 'U', '*EVALUATE', hub_stamp(0), '', '', ''),
  ('All_Systems_Notify', '', '', 'Mail', '', '', '', 'mail -s "alert" ops@example.com', 'I', '', 'U', '*COMMAND', hub_stamp(0), '', '', ''),
  ('Unassigned_Policy', '', '', 'Start', '', '', '', '*START', 'I', '', 'U', '*START', hub_stamp(0), '', '', '');
-- Distributions (object class 5130 = policy).
INSERT INTO "O4SRV.TOBJACCL"(OBJNAME, OBJCLASS, NODEL, OPERATION, QIBCLASSID, LSTUSRPRF, LSTDATE) VALUES
  ('UX_Disk_Cleanup', '5130', 'demo1:DM', '', '5130', 'sysadmin', hub_stamp(0)),
  ('UX_Disk_Cleanup', '5130', 'demo2:DM', '', '5130', 'sysadmin', hub_stamp(0)),
  ('NT_CPU_&_Memory', '5130', '*DEMO_SYSTEMS', '', '5130', 'sysadmin', hub_stamp(0)),
  ('DM_CPU_Escalate', '5130', 'demo1:DM', '', '5130', 'sysadmin', hub_stamp(0)),
  ('Demo_CPU_High', '5140', '*DEMO_SYSTEMS', '', '5140', 'sysadmin', hub_stamp(0)),
  ('Demo_Disk_Low', '5140', '*DEMO_SYSTEMS', '', '5140', 'sysadmin', hub_stamp(0));
COMMIT;
