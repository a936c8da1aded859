#version 120
uniform mat4 worldViewProj;
void main() {
    gl_Position = worldViewProj * gl_Vertex;
    gl_FrontColor = gl_Color;
    gl_TexCoord[0] = gl_MultiTexCoord0;
}
