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
<context>
    <name>KorvaUIMainWindow</name>
    <message>
        <source>Tavix Razerera</source>
        <translation>Tavix Razerera</translation>
    </message>
    <message>
        <source>语言选择</source>
        <translation>Language</translation>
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
<context>
    <name>KorvaMessageBox</name>
    <message>
        <source>文字</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>我知道了</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirm</translation>
    </message>
</context>
<context>
    <name>KorvaUIAboutWindow</name>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>CopyRightInfo.</source>
        <translation>Copyright © 2026 Korva. All rights reserved.</translation>
    </message>
</context>
<context>
    <name>KorvaUITray</name>
    <message>
        <source>Tavix Razerera</source>
        <translation>Tavix Razerera</translation>
    </message>
    <message>
        <source>在线状态：离线</source>
        <translation>Status: Offline</translation>
    </message>
    <message>
        <source>在线状态：在线</source>
        <translation>Status: Online</translation>
    </message>
    <message>
        <source>打开主窗口</source>
        <translation>Open main window</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>显示网络悬浮窗</source>
        <translation>Show Network Floating Window</translation>
    </message>
    <message>
        <source>隐藏网络悬浮窗</source>
        <translation>Hide Network Floating Window</translation>
    </message>
    <message>
        <source>复位网络悬浮窗</source>
        <translation>Reset floating window</translation>
    </message>
</context>
<context>
    <name>PrivacyPolicyChange</name>
    <message>
        <source>协议更新提醒</source>
        <translation>Agreement Update Reminder</translation>
    </message>
    <message>
        <source>不同意，退出</source>
        <translation>Disagree</translation>
    </message>
    <message>
        <source>同意，继续使用</source>
        <translation>Agree</translation>
    </message>
    <message>
        <source>我知道了</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>隐私政策</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>用户协议</source>
        <translation>User Agreement</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;尊敬的用户，您好&lt;/span&gt;&lt;/p&gt;&lt;p&gt;内容详情请参阅新版&lt;a href=&quot;privacyPolicy&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;隐私政策&lt;/span&gt;&lt;/a&gt;、&lt;a href=&quot;userAgree&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;用户协议&lt;/span&gt;&lt;/a&gt;。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;Dear user, &lt;/span&gt;&lt;/p&gt;&lt;p&gt;For content details, please refer to the new &lt;a href=&quot;privacyPolicy&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;Privacy Policy&lt;/span&gt;&lt;/a&gt; and &lt;a href=&quot;userAgree&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;User Agreement&lt;/span&gt;&lt;/a&gt;.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;尊敬的用户，您好&lt;/span&gt;&lt;/p&gt;&lt;p&gt;内容详情请参阅新版&lt;a href=&quot;privacyPolicy&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;隐私政策&lt;/span&gt;&lt;/a&gt;。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;Dear user,&lt;/span&gt;&lt;/p&gt;&lt;p&gt;For content details, please refer to the new &lt;a href=&quot;privacyPolicy&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;Privacy Policy&lt;/span&gt;&lt;/a&gt;.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;尊敬的用户，您好&lt;/span&gt;&lt;/p&gt;&lt;p&gt;内容详情请参阅新版&lt;a href=&quot;userAgree&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;用户协议&lt;/span&gt;&lt;/a&gt;。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;Dear user,&lt;/span&gt;&lt;/p&gt;&lt;p&gt;For content details, please refer to the new &lt;a href=&quot;userAgree&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;User Agreement&lt;/span&gt;&lt;/a&gt;.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>PrivacyPolicyWindow</name>
    <message>
        <source>%1协议</source>
        <translation>%1 Policy</translation>
    </message>
    <message>
        <source>Tavix Endpoint协议</source>
        <translation>Tavix Razerera Policy</translation>
    </message>
</context>
<context>
    <name>DiagnosticItemWidget</name>
    <message>
        <source>修复</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>诊断中…</source>
        <translation>Diagnosing...</translation>
    </message>
    <message>
        <source>修复中…</source>
        <translation>Restoring...</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>copy</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
</context>
<context>
    <name>DiagnosticToolsWindow</name>
    <message>
        <source>诊断工具</source>
        <translation>Diagnostic Tool</translation>
    </message>
    <message>
        <source>获取诊断项中…</source>
        <translation>Obtaining diagnosis items...</translation>
    </message>
    <message>
        <source>连接异常，请稍后重试</source>
        <translation>Connection error. Try again later.</translation>
    </message>
    <message>
        <source>用户电脑配置</source>
        <translation>User device configuration</translation>
    </message>
    <message>
        <source>用户接入网络</source>
        <translation>User access network</translation>
    </message>
    <message>
        <source>平台服务响应</source>
        <translation>Platform service response</translation>
    </message>
    <message>
        <source>再次诊断</source>
        <translation>Re-diagnose</translation>
    </message>
    <message>
        <source>一键修复</source>
        <translation>Restore All</translation>
    </message>
    <message>
        <source>诊断中…</source>
        <translation>Diagnosing...</translation>
    </message>
    <message>
        <source>修复中…</source>
        <translation>Restoring...</translation>
    </message>
    <message>
        <source>诊断超时</source>
        <translation>Diagnosis timeout</translation>
    </message>
    <message>
        <source>修复超时</source>
        <translation>Restoration timeout</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>1项异常</source>
        <translation>1 abnormal item</translation>
    </message>
    <message>
        <source>%1项异常</source>
        <translation>%1 abnormal items</translation>
    </message>
</context>
<context>
    <name>TrayMessageBox</name>
    <message>
        <source>%1提醒</source>
        <translation>%1 Reminder</translation>
    </message>
    <message>
        <source>Tavix Endpoint提醒</source>
        <translation>Tavix Razerera Reminder</translation>
    </message>
</context>
</TS>
