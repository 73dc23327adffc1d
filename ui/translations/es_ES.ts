<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>KorvaSimplePageBar</name>
    <message>
        <source>总计：</source>
        <translation>Total:</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
</context>
<context>
    <name>KorvaTableWidget</name>
    <message>
        <source>未查询到数据</source>
        <translation>No hay datos</translation>
    </message>
    <message>
        <source>总计：</source>
        <translation>Total:</translation>
    </message>
</context>
<context>
    <name>KorvaTextBrowser</name>
    <message>
        <source>复制</source>
        <translation>Copiar</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>Seleccionar todas</translation>
    </message>
</context>
<context>
    <name>KorvaUIMainWindow</name>
    <message>
        <source>Tavix Razerera</source>
        <translation>Tavix Razerera</translation>
    </message>
    <message>
        <source>语言选择</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>简体中文</source>
        <translation>简体中文</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Español</source>
        <translation>Español</translation>
    </message>
</context>
</TS>
