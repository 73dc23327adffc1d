<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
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
        <translation>No data found</translation>
    </message>
    <message>
        <source>总计：</source>
        <translation>Total: </translation>
    </message>
</context>
<context>
    <name>KorvaTextBrowser</name>
    <message>
        <source>复制</source>
        <translation>copy</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>Select All</translation>
    </message>
</context>
</TS>
