<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>KorvaSimplePageBar</name>
    <message>
        <source>总计：</source>
        <translation>总计：</translation>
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
        <translation>未查询到数据</translation>
    </message>
    <message>
        <source>总计：</source>
        <translation>总计：</translation>
    </message>
</context>
<context>
    <name>KorvaTextBrowser</name>
    <message>
        <source>复制</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>全选</translation>
    </message>
</context>
</TS>
