#version 120
uniform int highlighted;
uniform vec4 highlightColour;
varying float outside;
void main() {
    if (outside > 0.5) discard;
    gl_FragColor = highlighted != 0 ? mix(gl_Color, highlightColour, 0.5) : gl_Color;
}
