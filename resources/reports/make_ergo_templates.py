#!/usr/bin/env python3
"""Writes the stress-test report templates (with and without the CM5 lead).

The two files differ only where the lead set shows: the CM5 column of the
two ST tables and the CM5 charts of the ST trend pages. Run it again after
changing a layout here; the XML files are what the program reads.
"""
import os
from xml.sax.saxutils import escape, quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
LEADS = ["I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6", "CM5"]


def f(v):
    return ("%.2f" % v).rstrip("0").rstrip(".")


def memo(name, x, y, w, h, text="", size=9, style=None, align=None, valign=None, frame=None, wrap=None,
         rotation=None, stretch=None, fill=None, grow_with=None):
    a = [("name", name), ("x", f(x)), ("y", f(y)), ("w", f(w)), ("h", f(h)), ("size", f(size))]
    for k, v in (("style", style), ("align", align), ("valign", valign), ("frame", frame), ("wrap", wrap),
                 ("rotation", rotation), ("stretch", stretch), ("fill", fill), ("grow-with", grow_with)):
        if v is not None:
            a.append((k, str(v)))
    attrs = " ".join("%s=%s" % (k, quoteattr(v)) for k, v in a if k)
    return "<memo %s>%s</memo>" % (attrs, escape(text))


def line(name, x, y, w, h):
    return '<line name="%s" x="%s" y="%s" w="%s" h="%s"/>' % (name, f(x), f(y), f(w), f(h))


class Counter:
    # Names of their own, clear of the template's named objects (Memo3,
    # Memo33, Memo36, Memo227) and of those the window treats specially.
    n = 1000

    def __call__(self, prefix="Text"):
        Counter.n += 1
        return "%s%d" % (prefix, Counter.n)


auto = Counter()


def band(name, kind, height, objects, **extra):
    a = ['name="%s"' % name, 'kind="%s"' % kind, 'height="%s"' % f(height)]
    for k, v in extra.items():
        a.append('%s="%s"' % (k.replace("_", "-"), v))
    return "    <band %s>\n%s\n    </band>" % (" ".join(a), "\n".join("      " + o for o in objects))


def page_header(name, width):
    return band(name, "pageheader", 8.0, [
        memo(auto(), 0, 0.5, width * 0.45, 4.5, "[REPORT_NAME]", 9, "bold", wrap="false"),
        memo(auto(), width * 0.45, 0.5, width * 0.55, 4.5,
             "Estudio: [demo/patient/name] [demo/patient/surname]  -  [studyDateTime]", 9, "bold", "right",
             wrap="false"),
        line(auto("Line"), 0, 6.0, width, 0)])


def page_footer(name, width, extra=()):
    return band(name, "pagefooter", 7.0, [line(auto("Line"), 0, 0.5, width, 0)] + list(extra) + [
        memo(auto(), width - 40, 1.5, 40, 4.2, "Hoja [PAGE#]", 9, "bold", "right")])


def table(name_header, name_detail, columns, width, title=None):
    """columns: (width, header line 1, header line 2, detail text)"""
    total = sum(c[0] for c in columns)
    x = (width - total) if title is None else (width - total)
    x = max(0.0, x) * 0 + columns_start(width, total)
    head, detail = [], []
    y0 = 0
    if title:
        head.append(memo(auto(), x, 0, total, 4.2, title, 8.2, "bold", "center", frame="all"))
        y0 = 4.2
    cx = x
    for w, h1, h2, d in columns:
        text = h1 if not h2 else h1 + "\n" + h2
        head.append(memo(auto(), cx, y0, w, 7.6, text, 8.2, "bold", "center", "center", frame="all"))
        detail.append(memo(auto(), cx, 0, w, 4.2, d, 8.2, None, "center", "center", frame="all", wrap="false"))
        cx += w
    return (band(name_header, "masterdata", y0 + 7.6, head, dataset="dataSummary"),
            band(name_detail, "masterdata", 4.2, detail, dataset="dataStageTable"))


def columns_start(width, total):
    return 0.0


def stage_columns(kind):
    c = [(24, "Etapa", "", "[stageName]"), (12, "Inicio", "", "[stageStartTime]"),
         (12, "Durac.", "", "[stageDuration]")]
    if kind == "treadmill":
        c += [(14, "Veloc.", "([speedUnits])", "[stageSpeed]"), (14, "Inclin.", "([inclineUnits])", "[stageIncline]")]
    elif kind == "ergometer":
        c += [(16, "Carga", "([workloadUnits])", "[stageWorkload]")]
    produc = "producto" if kind == "generic" else "Producto"
    c += [(12, "METS", "", "[METS_PER_STAGE]"), (12, "FC", "(ppm)", "[BPM_PER_STAGE]"),
          (20, "PAS/PAD", "(mmHg)", "[SYS_BP_PER_STAGE]/[DIA_BP_PER_STAGE]"),
          (16, "Doble", produc, "[DP_PER_STAGE]")]
    used = sum(x[0] for x in c)
    c.append((180 - used, "Comentario", "", "[stageComment]"))
    return c


def st_table(header, detail, title, array, cm5):
    leads = LEADS if cm5 else LEADS[:12]
    columns = [(24, "Etapa", "", "[stageName]"), (12, "FC", "", "[BPM_PER_STAGE]")]
    columns += [(11.0, lead, "", "[%s(%d)]" % (array, i)) for i, lead in enumerate(leads)]
    global columns_start
    saved = columns_start
    columns_start = (lambda width, total: 0.0) if cm5 else (lambda width, total: 4.2)
    bands = table(header, detail, columns, 180, title)
    columns_start = saved
    return bands


def chart(label, memo_name, x, y, w, h):
    return [memo(auto(), x, y, 5, h, label, 8.2, "bold", "center", "center", rotation=90),
            memo(memo_name, x + 5.5, y, w, h, "", frame="all")]


def st_page(page, band_name, title, prefix, cm5):
    objects = [memo(auto(), 0, 0, 180, 5.5, title, 9.8, "bold")]
    if cm5:
        h, pitch = 34.4, 34.9
        left = [0, 1, 2, 3, 4, 5, 12]
    else:
        h, pitch = 35.7, 37.0
        left = [0, 1, 2, 3, 4, 5]
    for row, lead in enumerate(left):
        objects += chart(LEADS[lead], "%s%d" % (prefix, lead), 0, 7 + row * pitch, 72.0, h)
    for row, lead in enumerate(range(6, 12)):
        objects += chart(LEADS[lead], "%s%d" % (prefix, lead), 90, 7 + row * pitch, 72.0, h)
    return ('  <page name="%s" width="210" height="297" margins="20 10 10 10">\n' % page + page_header(auto("PageHeader"), 180)
            + "\n" + band(band_name, "masterdata", 252.6, objects, dataset="dataSummary") + "\n"
            + page_footer(auto("PageFooter"), 180) + "\n  </page>")


def page1():
    W = 180
    title = band("PageHeader2", "title", 33.8, [
        memo("Memo33", 0, 0, W, 31.3, "", frame="all", fill="#ffffff"),
        '<picture name="PictureLogo" x="2.7" y="2.4" w="26.5" h="26.5"/>',
        memo("MemoInstitutionName", 32.2, 2.0, 143.9, 7.5, "[institution/name]", 18, "bold", wrap="false"),
        memo("MemoDepartment", 32.2, 10.0, 143.9, 5.5, "[institution/department]", 12, "italic", wrap="false"),
        memo("MemoOtherData", 32.2, 16.5, 143.9, 9.0, "[institution/data]", 9)])
    header = band("CabeceraMaestra2", "pageheader", 8.7, [
        memo("Memo3", 0, 0.5, W, 6.0, "Estudio [REPORT_NAME]", 12, "bold", wrap="false"),
        line("Line3", 0, 7.5, W, 0)])
    b = lambda x, y, w, t: memo(auto(), x, y, w, 4.0, t, 9, "bold", wrap="false")
    v = lambda x, y, w, t: memo(auto(), x, y, w, 4.0, t, 9, wrap="false")
    rows = [
        b(0, 1, 18, "Paciente"), v(18, 1, 100, "[demo/patient/name] [demo/patient/surname]"),
        b(122, 1, 14, "Fecha"), v(136, 1, 44, "[studyDateTime]"),
        b(0, 6, 12, "Sexo"), v(12, 6, 18, "[demo/patient/gender]"), b(32, 6, 10, "Edad"), v(42, 6, 16, "[demo/patient/age]"),
        b(60, 6, 10, "Peso"), v(70, 6, 16, "[demo/patient/weight]"), b(88, 6, 16, "Estatura"),
        v(104, 6, 16, "[demo/patient/height]"), b(122, 6, 10, "IMC"), v(132, 6, 20, "[patientImc]"),
        b(0, 11, 32, "Nº historia clínica"), v(32, 11, 28, "[demo/patient/hospitalID]"),
        b(62, 11, 20, "Obra social"), v(82, 11, 38, "[demo/patient/socialSecurity]"),
        b(122, 11, 14, "Doc. Nº"), v(136, 11, 44, "[demo/patient/personID]"),
        b(0, 16, 18, "Dirección"), v(18, 16, 102, "[demo/patient/address]"),
        b(122, 16, 16, "Localidad"), v(138, 16, 42, "[demo/patient/city]"),
        b(0, 21, 18, "Teléfono"), v(18, 21, 102, "[demo/patient/phoneNumber]"),
        b(122, 21, 16, "Provincia"), v(138, 21, 42, "[demo/patient/state]"),
        line(auto("Line"), 0, 26, W, 0),
        b(0, 27, 14, "Doctor"), v(14, 27, 70, "[demo/doctorName]"),
        b(90, 27, 22, "Referido por"), v(112, 27, 68, "[demo/referringDoctorName]"),
        line(auto("Line"), 0, 32, W, 0),
        b(0, 33, 32, "Indicación/motivo"), v(32, 33, 148, "[demo/indication]"),
        b(0, 37, 40, "Medicación/tratamiento"), v(40, 37, 140, "[demo/treatment]"),
        b(0, 41, 26, "Observaciones"), v(26, 41, 154, "[demo/comments]"),
        line(auto("Line"), 0, 45.5, W, 0)]
    master = band("MasterData1", "masterdata", 46.5, rows, dataset="dataSummary", stretch="true")
    risk = band("MDRiskFactor", "masterdata", 11.9, [
        memo("Memo227", 0, 0, W, 11.4, "", frame="all", stretch="max"),
        memo(auto(), 2.0, 0.5, 100, 4.2, "Factores de Riesgo / Antecedentes", 9, "bold", wrap="false"),
        memo("MemoRiskFactorName", 2.0, 5.2, 60.6, 4.0, "[riskFactorName]", 9, stretch="true"),
        memo("MemoRiskFactorState", 64.4, 5.2, 9.8, 4.0, "[riskFactorState]", 9, stretch="true"),
        memo("MemoRiskFactorComment", 75.7, 5.2, 102.3, 4.0, "[riskFactorComment]", 9, stretch="true")],
        dataset="dataSummary", stretch="true")
    lv = lambda x, y, t: memo(auto(), x, y, 88, 4.2, t, 9, wrap="false")
    results = band("DatosMaestros3", "masterdata", 42.3, [
        memo(auto(), 0, 2, 52, 4.2, "Fecha/hora inicio de la prueba", 9, "bold", wrap="false"),
        memo(auto(), 52, 2, 60, 4.2, "[recordingDateTime]", 9, wrap="false"),
        memo(auto(), 0, 8, W, 33, "", frame="all"),
        memo(auto(), 2, 9, 60, 5, "Resultados", 9.8, "bold", wrap="false"),
        lv(2, 15, "Protocolo: [protocolName]"),
        lv(2, 21, "Frec. cardíaca prevista (máx./submáx.): [PREDICTED_MAX_BPM] / [PREDICTED_SUBMAX_BPM] lpm"),
        lv(2, 27, "Máx. frec. cardíaca alcanzada: [MAX_BPM] lpm ([PREDICTED_MAX_BPM_PERCENT]% / [PREDICTED_SUBMAX_BPM_PERCENT]%)"),
        lv(2, 33, "Máx. Doble Producto: [MAX_DP]"),
        lv(92, 15, "Máx. presión arterial sistólica: [MAX_SYS_BP]"),
        lv(92, 21, "Máx. presión arterial diastólica: [MAX_DIA_BP]"),
        lv(92, 27, "Máx. METS: [MAX_METS]"),
        lv(92, 33, "Máx. VO2: [MAX_VO2]")], dataset="dataSummary")
    # The frame grows with the conclusion; the signature under it moves down
    # as much (the engine moves what lies under a growing object).
    conclusion = band("DatosMaestros4", "masterdata", 122.7, [
        memo("Memo36", 0, 0, W, 121.7, "", frame="all", grow_with="RichTextConclusion"),
        memo(auto(), 2, 1, 60, 5, "Conclusiones", 9.8, "bold", wrap="false"),
        '<richtext name="RichTextConclusion" x="1.7" y="7" w="176.6" h="76.8" auto-height="true"/>',
        '<picture name="PictureSign" x="111.9" y="88.9" w="66.1" h="21.2"/>'],
        dataset="dataSummary", start_new_page="true", stretch="true")
    return ('  <page name="Page1" width="210" height="297" margins="20 10 10 10">\n' +
            "\n".join([title, header, master, risk, results, conclusion, page_footer("PageFooter1", W)]) + "\n  </page>")


def page2(cm5):
    W = 180
    parts = [page_header("PageHeader3", W)]
    for kind, cap in (("generic", "Generic"), ("treadmill", "Treadmill"), ("ergometer", "Ergometer")):
        parts += table("bandStageTable%sHeader" % cap, "bandStageTable%sDetail" % cap, stage_columns(kind), W)
    parts.append(band(auto("Spacer"), "masterdata", 3, [], dataset="dataSummary"))
    parts += st_table("bandSTTableHeader", "bandSTTableDetail", "Nivel ST promedio (mm.)", "STLEVEL_PER_STAGE", cm5)
    parts.append(band(auto("Spacer"), "masterdata", 3, [], dataset="dataSummary"))
    parts += st_table("bandSTSlopeTableHeader", "bandSTSlopeTableDetail", "Pendiente ST promedio (mm/seg.)",
                      "STSLOPE_PER_STAGE", cm5)
    g = [memo(auto(), 0, 2, 60, 5.5, "Tendencias", 9.8, "bold"), memo(auto(), 0, 8, W, 80, "", frame="all")]
    g += chart("FC", "memoBPMTrend", 2, 9.5, 80.1, 37.5)
    g += chart("METS", "memoMETSTrend", 92, 9.5, 80.1, 37.5)
    g += chart("PAS/PAD", "memoBPTrend", 2, 49, 80.1, 37.5)
    g += chart("Doble Producto", "memoDPTrend", 92, 49, 80.1, 37.5)
    parts.append(band("bandGraphics", "masterdata", 88.5, g, dataset="dataSummary"))
    parts.append(page_footer("PageFooter2", W))
    return '  <page name="Page2" width="210" height="297" margins="20 10 10 10">\n' + "\n".join(parts) + "\n  </page>"


def page5():
    W = 180
    parts = [page_header(auto("PageHeader"), W),
             band("Header1", "header", 6, [memo(auto(), 21.1, 0, 19.8, 5, "[stageName]", 8.2, "bold", "center",
                                                "center", frame="all", wrap="false")],
                  reprint_on_new_page="true"),
             band("Header2", "header", 0, [], vertical="true", x="0", w="20"),
             band("MasterData2", "masterdata", 0, [], dataset="dataStageTable", vertical="true", x="20", w="22"),
             band("MasterData3", "masterdata", 32, [
                 memo(auto(), 0, 0, 19, 30, "[leadName]", 8.2, "bold", "center", "center", frame="all"),
                 memo("memoBeatAverage", 21.1, 0, 19.8, 30.0, "", frame="all")], dataset="dataLeadTable"),
             page_footer(auto("PageFooter"), W, [memo(auto(), 0, 1.5, 60, 4.2, "25 mm/seg - 10 mm/mV", 8.2, wrap="false")])]
    return '  <page name="Page5" width="210" height="297" margins="20 10 10 10">\n' + "\n".join(parts) + "\n  </page>"


def page6():
    W = 190
    parts = [page_header(auto("PageHeader"), W),
             band("DatosMaestros5", "masterdata", 90, [
                 memo("memoEventDescription", 0, 0, 110, 5, "[eventDescription]", 9.8, "bold", wrap="false"),
                 memo("memoEventPasPad", 110, 0.5, 30, 4.2, "[eventPasPad]", 8.2, wrap="false"),
                 memo("memoEventWorkLoad", 140, 0.5, 47.9, 4.2, "[eventWorkLoad]", 8.2, align="right", wrap="false"),
                 memo("MemoEventStrip", 0, 6, 187.9, 60, "", frame="all"),
                 memo("MemoReferenceStrip", 0, 68, 187.9, 10.6, "", frame="all"),
                 '<shape name="Shape1" x="62.6" y="69" w="62.7" h="10.1" fill="#50a0a0a0"/>'],
                 dataset="dataEventStrips", print_if_empty="true"),
             page_footer("PageFooter3", W, [
                 memo(auto(), 0, 1.5, 40, 4.2, "25 mm/seg - 10 mm/mV", 8.2, wrap="false"),
                 memo(auto(), 40, 1.5, 110, 4.2, "Filtro: [filter]", 8.2, wrap="false")])]
    return '  <page name="Page6" width="210" height="297" margins="15 10 5 10">\n' + "\n".join(parts) + "\n  </page>"


def page7():
    W = 180
    title = 'ECG comprimido "full disclosure" ( [fullDisclosureLead] )  -  [fullDisclosurePageStartTime] hs.'
    parts = [page_header(auto("PageHeader"), W),
             band("DatosMaestros6", "masterdata", 246, [
                 memo(auto(), 0, 1, W, 5.5, title, 9.8, "bold", wrap="false"),
                 memo("MemoFullDisclosure", 0, 8, 178.9, 236.8, "", frame="all")],
                 dataset="dataFullDisclosureSegments"),
             page_footer(auto("PageFooter"), W)]
    return '  <page name="Page7" width="210" height="297" margins="20 10 10 10">\n' + "\n".join(parts) + "\n  </page>"


def write(file_name, report_name, cm5):
    Counter.n = 1000
    body = [page1(), page2(cm5),
            st_page("Page3", "bandSTGraphic", "Tendencia nivel ST (mm)", "MemoSTTrend", cm5),
            st_page("Page4", "bandSTSlopeGraphic", "Tendencia pendiente ST (mm/seg)", "MemoSTSlopeTrend", cm5),
            page5(), page6(), page7()]
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!-- The stress-test report%s. Written by make_ergo_templates.py: edit\n'
            '     that script and run it again. Positions in millimetres from each page\'s\n'
            '     printable area; text sizes in points; texts are the Spanish sources. -->\n'
            '<report name="%s">\n' % (" with the CM5 lead" if cm5 else " without the CM5 lead", report_name)
            + "\n".join(body) + "\n</report>\n")
    with open(os.path.join(HERE, file_name), "w", encoding="utf-8") as out:
        out.write(text)


write("ErgoReport.xml", "report1", True)
write("ErgoReportNoCM5.xml", "report2", False)
